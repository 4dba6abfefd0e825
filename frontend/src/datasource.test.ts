import {
  createDataFrame,
  FieldType,
  type DataQueryRequest,
  type DataQueryResponse,
  type DataSourceInstanceSettings,
  type ScopedVars,
} from '@grafana/data';
import { lastValueFrom, of } from 'rxjs';
import { beforeEach, describe, expect, it, vi } from 'vitest';

import { DataSource, formatSearchValue } from './datasource';
import type { QuarloDataSourceOptions, QuarloQuery, QuarloVariableQuery } from './types';
import { distinctFieldValues } from './fieldValues';

const getResource = vi.fn();
const runQuery = vi.fn();
// Grafana's replace: a variable's value (text or list) goes through the format function when one is given.
const replace = vi.fn((value: string, scopedVars?: ScopedVars, format?: (v: string | string[]) => string) =>
  value.replace(/\$(\w+)/g, (whole, name: string) => {
    const v = scopedVars?.[name]?.value;
    if (v === undefined) {
      return whole;
    }
    return format ? format(v) : Array.isArray(v) ? `{${v.join(',')}}` : String(v);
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
    query(request: unknown) {
      return runQuery(request);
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
    runQuery.mockReset();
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
    expect(replace).toHaveBeenCalledWith('host=$host', scoped, formatSearchValue);
    expect(replace).toHaveBeenCalledWith('$sid', scoped);
  });

  it.each([
    ['one value', 'web-1', 'host=web-1'],
    ['a list of one', ['web-1'], 'host=web-1'],
    ['a list', ['web-1', 'db 2'], 'host=("web-1" OR "db 2")'],
    ['values with quotes and backslashes', ['say "hi"', 'C:\\x'], 'host=("say \\"hi\\"" OR "C:\\\\x")'],
  ])('writes %s of a variable into the search text', (_name, value, want) => {
    const out = ds.applyTemplateVariables(query({ type: 'adhoc', query: 'host=$host' }), { host: { text: 't', value } });
    expect(out.query).toBe(want);
  });

  it.each([
    ['the search of an ad-hoc query', { type: 'adhoc', query: 'level=error | count by host', format: 'logs' }, 'level=error | count by host'],
    ['the id of a saved search', { type: 'saved', savedSearchId: 'nightly', query: 'ignored' }, 'Saved search: nightly'],
    ['nothing for an empty query', { type: 'adhoc' }, ''],
  ] as const)('shows %s in query history', (_name, fields, want) => {
    expect(ds.getQueryDisplayText(query(fields))).toBe(want);
  });

  it('gives an annotation query the defaults and keeps what it holds', () => {
    const support = ds.annotations!;
    expect(support.prepareAnnotation!({ name: 'a', enable: true, iconColor: 'red' } as never).target).toEqual({
      refId: 'Anno',
      type: 'adhoc',
      query: '',
    });
    const kept = support.prepareAnnotation!({
      name: 'b',
      enable: true,
      iconColor: 'red',
      target: { refId: 'X', type: 'saved', savedSearchId: 'deploys' },
    } as never);
    expect(kept.target).toEqual({ refId: 'X', type: 'saved', savedSearchId: 'deploys', query: '' });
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

  describe('variables', () => {
    const request = (target: Partial<QuarloVariableQuery>) =>
      ({ targets: [{ refId: 'V', ...target }], range: {}, scopedVars: {} }) as unknown as DataQueryRequest<QuarloVariableQuery>;
    const values = async (target: Partial<QuarloVariableQuery>) => {
      const support = ds.variables as unknown as { query: (r: DataQueryRequest<QuarloVariableQuery>) => ReturnType<DataSource['query']> };
      return (await lastValueFrom(support.query(request(target)))).data;
    };

    it('lists the saved-search ids by default', async () => {
      getResource.mockResolvedValue(['b', 'a']);
      await expect(values({})).resolves.toEqual([{ text: 'b', value: 'b' }, { text: 'a', value: 'a' }]);
      expect(runQuery).not.toHaveBeenCalled();
    });

    it('runs the search through the backend and keeps the distinct values of the field', async () => {
      const frame = createDataFrame({
        name: 'results',
        fields: [
          { name: '_time', type: FieldType.time, values: [3, 2, 1, 0] },
          { name: 'host', type: FieldType.string, values: ['web-1', 'db-2', 'web-1', null] },
        ],
      });
      runQuery.mockReturnValue(of({ data: [frame] } as DataQueryResponse));
      await expect(values({ source: 'fieldValues', query: 'level=error', field: 'host' })).resolves.toEqual([
        { text: 'web-1', value: 'web-1' },
        { text: 'db-2', value: 'db-2' },
      ]);
      expect(runQuery.mock.calls[0][0].targets).toEqual([{ refId: 'V', type: 'adhoc', query: 'level=error', format: 'table' }]);
    });

    it.each([
      ['no field', { query: 'x' }],
      ['a blank search', { query: ' \u3000', field: 'host' }],
    ])('asks nothing for %s', async (_name, target) => {
      await expect(values({ source: 'fieldValues', ...target })).resolves.toEqual([]);
      expect(runQuery).not.toHaveBeenCalled();
    });

    it('fails with the search failure', async () => {
      runQuery.mockReturnValue(of({ data: [], errors: [{ message: 'job failed' }] } as DataQueryResponse));
      await expect(values({ source: 'fieldValues', query: 'x', field: 'host' })).rejects.toThrow('job failed');
    });

    it('writes numbers and objects as text and merges frames', () => {
      const frames = [
        createDataFrame({ fields: [{ name: 'code', type: FieldType.number, values: [500, 404] }] }),
        createDataFrame({ fields: [{ name: 'code', type: FieldType.other, values: [{ a: 1 }, 500, ''] }] }),
        createDataFrame({ fields: [{ name: 'other', type: FieldType.string, values: ['x'] }] }),
      ];
      expect(distinctFieldValues(frames, 'code').map((v) => v.text)).toEqual(['500', '404', '{"a":1}']);
    });
  });
});
