import type { DataSourceInstanceSettings, ScopedVars } from '@grafana/data';
import { beforeEach, describe, expect, it, vi } from 'vitest';

import { DataSource } from './datasource';
import type { QuarloDataSourceOptions, QuarloQuery } from './types';

const getResource = vi.fn();
const replace = vi.fn((value: string, scopedVars?: ScopedVars) =>
  value.replace(/\$(\w+)/g, (whole, name: string) => {
    const v = scopedVars?.[name]?.value;
    return v === undefined ? whole : String(v);
  })
);

vi.mock('@grafana/runtime', () => ({
  DataSourceWithBackend: class {
    instanceSettings: unknown;
    constructor(instanceSettings: unknown) {
      this.instanceSettings = instanceSettings;
    }
    getResource(path: string) {
      return getResource(path);
    }
  },
  getTemplateSrv: () => ({ replace }),
}));

const settings = { id: 1, uid: 'ds', jsonData: {} } as unknown as DataSourceInstanceSettings<QuarloDataSourceOptions>;

function query(fields: Partial<QuarloQuery>): QuarloQuery {
  return { refId: 'A', ...fields };
}

describe('DataSource', () => {
  let ds: DataSource;
  beforeEach(() => {
    getResource.mockReset();
    replace.mockClear();
    ds = new DataSource(settings);
  });

  describe('filterQuery', () => {
    it.each([
      ['adhoc with text', { type: 'adhoc', query: 'error | count' }, true],
      ['adhoc with surrounding blanks', { type: 'adhoc', query: '  a  ' }, true],
      ['adhoc empty', { type: 'adhoc', query: '' }, false],
      ['adhoc missing text', { type: 'adhoc' }, false],
      ['adhoc of tabs, line breaks and no-break spaces', { type: 'adhoc', query: ' \t\r\n\u00a0\u0085\u3000' }, false],
      ['saved with id', { type: 'saved', savedSearchId: 'abc' }, true],
      ['saved with a single space as id', { type: 'saved', savedSearchId: ' ' }, true],
      ['saved without id', { type: 'saved', savedSearchId: '' }, false],
      ['saved ignores the ad-hoc text', { type: 'saved', query: 'x' }, false],
      ['type in capitals', { type: 'ADHOC', query: 'x' }, false],
      ['type with blanks', { type: ' adhoc', query: 'x' }, false],
      ['no type', { query: 'x' }, false],
    ])('%s', (_name, fields, expected) => {
      expect(ds.filterQuery(query(fields))).toBe(expected);
    });
  });

  it('interpolates the search text and the saved-search id with the scoped variables', () => {
    const scoped: ScopedVars = { host: { text: 'web', value: 'web-1' }, sid: { text: 's', value: 'nightly' } };
    const out = ds.applyTemplateVariables(
      query({ type: 'adhoc', query: 'host=$host', savedSearchId: '$sid' }),
      scoped
    );
    expect(out).toEqual({ refId: 'A', type: 'adhoc', query: 'host=web-1', savedSearchId: 'nightly' });
    expect(replace).toHaveBeenCalledWith('host=$host', scoped);
    expect(replace).toHaveBeenCalledWith('$sid', scoped);
  });

  it('leaves absent fields absent when interpolating', () => {
    const out = ds.applyTemplateVariables(query({ type: 'saved', savedSearchId: 'x' }), {});
    expect(out.query).toBeUndefined();
    expect(out.savedSearchId).toBe('x');
    expect(replace).toHaveBeenCalledTimes(1);
  });

  describe('getSavedSearchIds', () => {
    it('asks the savedSearchIds resource and returns its ids in order', async () => {
      getResource.mockResolvedValue(['b', 'a & c']);
      await expect(ds.getSavedSearchIds()).resolves.toEqual(['b', 'a & c']);
      expect(getResource).toHaveBeenCalledWith('savedSearchIds');
    });

    it('treats null as no saved searches', async () => {
      getResource.mockResolvedValue(null);
      await expect(ds.getSavedSearchIds()).resolves.toEqual([]);
    });

    it.each([
      ['an empty body', ''],
      ['an object', {}],
      ['an array holding a number', ['a', 1]],
    ])('rejects %s', async (_name, body) => {
      getResource.mockResolvedValue(body);
      await expect(ds.getSavedSearchIds()).rejects.toThrow(/could not be read/);
    });

    it('passes a failed call on unchanged', async () => {
      const failure = { status: 502, data: { message: 'failed to load saved search ids: boom' } };
      getResource.mockRejectedValue(failure);
      await expect(ds.getSavedSearchIds()).rejects.toBe(failure);
    });
  });
});
