import {
  CoreApp,
  createDataFrame,
  FieldType,
  LogRowContextQueryDirection,
  type AdHocVariableFilter,
  type LogRowModel,
  type DataQueryRequest,
  type DataQueryResponse,
  type DataSourceInstanceSettings,
  type ScopedVars,
} from '@grafana/data';
import { lastValueFrom, of } from 'rxjs';
import { beforeEach, describe, expect, it, vi } from 'vitest';

import { CONTEXT_WINDOW_MS, DataSource, DEFAULT_CONTEXT_LIMIT, formatSearchValue, SAMPLE_EVENTS } from './datasource';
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
  describe('filters from log details', () => {
    const adhoc = (text: string) => query({ type: 'adhoc', query: text });

    it('offers the four modifications', () => {
      expect(ds.getSupportedQueryModifications()).toEqual([
        'ADD_FILTER',
        'ADD_FILTER_OUT',
        'ADD_STRING_FILTER',
        'ADD_STRING_FILTER_OUT',
      ]);
    });

    it.each([
      ['ADD_FILTER', { key: 'host', value: 'web "1"' }, 'level=error | count', 'level=error host="web \\"1\\"" | count'],
      ['ADD_FILTER_OUT', { key: 'host', value: 'a' }, 'level=error', 'level=error NOT host="a"'],
      ['ADD_FILTER over its opposite', { key: 'host', value: 'a' }, 'NOT host="a"', 'host="a"'],
      ['ADD_FILTER twice', { key: 'host', value: 'a' }, 'host="a"', 'host="a"'],
      ['ADD_FILTER with an odd field name', { key: 'user agent', value: 'curl' }, '', '"user agent"="curl"'],
      ['ADD_STRING_FILTER', { value: 'timed out' }, 'level=error', 'level=error "timed out"'],
      ['ADD_STRING_FILTER_OUT', { value: 'C:\\x' }, 'level=error', 'level=error NOT "C:\\\\x"'],
      ['ADD_FILTER without a key', { value: 'a' }, 'x', 'x'],
      ['ADD_STRING_FILTER without a value', {}, 'x', 'x'],
      ['an unknown action', { key: 'host', value: 'a' }, 'x', 'x'],
    ])('modifyQuery %s', (name, options, text, want) => {
      const type = name.split(' ')[0] === 'an' ? 'ADD_SOMETHING' : name.split(' ')[0];
      expect(ds.modifyQuery(adhoc(text), { type, options }).query).toBe(want);
    });

    it('toggles a filter on and off, and reports it as active in between', () => {
      const start = adhoc('level=error | count by host');
      const on = ds.toggleQueryFilter(start, { type: 'FILTER_FOR', options: { key: 'host', value: 'db "2"' } });
      expect(on.query).toBe('level=error host="db \\"2\\"" | count by host');
      expect(ds.queryHasFilter(on, { key: 'host', value: 'db "2"' })).toBe(true);
      expect(ds.queryHasFilter(start, { key: 'host', value: 'db "2"' })).toBe(false);
      const off = ds.toggleQueryFilter(on, { type: 'FILTER_FOR', options: { key: 'host', value: 'db "2"' } });
      expect(off.query).toBe(start.query);
    });

    it('replaces a filter by its negation and back', () => {
      const out = ds.toggleQueryFilter(adhoc('host="a"'), { type: 'FILTER_OUT', options: { key: 'host', value: 'a' } });
      expect(out.query).toBe('NOT host="a"');
      expect(ds.queryHasFilter(out, { key: 'host', value: 'a' })).toBe(false);
      expect(ds.toggleQueryFilter(out, { type: 'FILTER_OUT', options: { key: 'host', value: 'a' } }).query).toBe('');
    });

    it('leaves a saved search unchanged', () => {
      const saved = query({ type: 'saved', savedSearchId: 'nightly' });
      expect(ds.modifyQuery(saved, { type: 'ADD_FILTER', options: { key: 'host', value: 'a' } })).toBe(saved);
      expect(ds.toggleQueryFilter(saved, { type: 'FILTER_FOR', options: { key: 'host', value: 'a' } })).toBe(saved);
      expect(ds.queryHasFilter({ ...saved, query: 'host="a"' }, { key: 'host', value: 'a' })).toBe(false);
    });
  });

  describe('ad-hoc filters and interpolation', () => {
    const filters: AdHocVariableFilter[] = [
      { key: 'host', operator: '=', value: '$notAVariable "x"' },
      { key: 'level', operator: '!=', value: 'debug' },
    ];

    it('writes the filters into an ad-hoc search after the variables are replaced', () => {
      const out = ds.applyTemplateVariables(
        query({ type: 'adhoc', query: 'service=$svc | count by host' }),
        { svc: { text: 's', value: ['api', 'web'] }, notAVariable: { text: 'n', value: 'REPLACED' } },
        filters
      );
      expect(out.query).toBe('service=("api" OR "web") host="$notAVariable \\"x\\"" NOT level="debug" | count by host');
    });

    it('leaves a saved search without filters', () => {
      const out = ds.applyTemplateVariables(query({ type: 'saved', savedSearchId: 'nightly', query: 'kept' }), {}, filters);
      expect(out).toEqual({ refId: 'A', type: 'saved', savedSearchId: 'nightly', query: 'kept' });
    });

    it('fails with the filter named when its operator cannot be written', () => {
      expect(() =>
        ds.applyTemplateVariables(query({ type: 'adhoc', query: 'x' }), {}, [{ key: 'host', operator: '=~', value: 'w.*' }])
      ).toThrow('The filter host =~ w.* cannot be applied');
    });

    it('interpolates every query with variables and filters, as Explore and alert rules receive them', () => {
      const out = ds.interpolateVariablesInQueries(
        [query({ type: 'adhoc', query: 'host=$host' }), { refId: 'B', type: 'saved', savedSearchId: '$sid' }],
        { host: { text: 'h', value: 'web-1' }, sid: { text: 's', value: 'nightly' } },
        [{ key: 'region', operator: '=', value: 'eu' }]
      );
      expect(out).toEqual([
        { refId: 'A', type: 'adhoc', query: 'host=web-1 region="eu"', savedSearchId: undefined },
        { refId: 'B', type: 'saved', query: undefined, savedSearchId: 'nightly' },
      ]);
    });
  });

  it.each([
    [CoreApp.Explore, { type: 'adhoc', query: '', format: 'logs' }],
    [CoreApp.PanelEditor, { type: 'adhoc', query: '' }],
    [CoreApp.Dashboard, { type: 'adhoc', query: '' }],
    [CoreApp.UnifiedAlerting, { type: 'adhoc', query: '' }],
  ])('starts a new query in %s as %o', (app, want) => {
    expect(ds.getDefaultQuery(app)).toEqual(want);
  });

  describe('log context', () => {
    const row = { timeEpochMs: 1700000002250, timeEpochNs: '1700000002250123456' } as LogRowModel;
    const original = query({ type: 'adhoc', query: 'level=error', format: 'logs', maxEvents: 20 });

    it.each([
      ['backward with the default limit', undefined, 'backward', DEFAULT_CONTEXT_LIMIT, [1700000002250 - CONTEXT_WINDOW_MS, 1700000003250]],
      ['forward with a limit', { direction: LogRowContextQueryDirection.Forward, limit: 10 }, 'forward', 10, [1700000001250, 1700000002250 + CONTEXT_WINDOW_MS]],
      ['backward in a window', { direction: LogRowContextQueryDirection.Backward, limit: 20, timeWindowMs: 60000 }, 'backward', 20, [1700000002250 - 60000, 1700000003250]],
    ])('asks the backend for the rows %s', async (_name, options, direction, limit, [from, to]) => {
      const answer = { data: [createDataFrame({ fields: [] })] } as DataQueryResponse;
      runQuery.mockReturnValue(of(answer));
      await expect(ds.getLogRowContext(row, options, original)).resolves.toBe(answer);
      const request = runQuery.mock.calls[0][0] as DataQueryRequest<QuarloQuery>;
      expect(request.targets).toEqual([
        {
          refId: 'context-A',
          type: 'adhoc',
          query: 'level=error',
          format: 'logs',
          context: { time: 1700000002250, timeNs: '1700000002250123456', direction, limit },
        },
      ]);
      expect([request.range.from.valueOf(), request.range.to.valueOf()]).toEqual([from, to]);
    });

    it('gives the context query for a split view, and nothing without the row’s query', async () => {
      await expect(ds.getLogRowContextQuery(row, { limit: 5 }, original)).resolves.toMatchObject({
        format: 'logs',
        context: { direction: 'backward', limit: 5 },
      });
      await expect(ds.getLogRowContextQuery(row, {}, undefined)).resolves.toBeNull();
      await expect(ds.getLogRowContext(row, {}, undefined)).resolves.toEqual({ data: [] });
      expect(runQuery).not.toHaveBeenCalled();
    });

    it('reads the context of a saved search through the same search', async () => {
      runQuery.mockReturnValue(of({ data: [] }));
      await ds.getLogRowContext(row, {}, query({ type: 'saved', savedSearchId: 'nightly' }));
      expect(runQuery.mock.calls[0][0].targets[0]).toMatchObject({ type: 'saved', savedSearchId: 'nightly', format: 'logs' });
    });
  });

  describe('ad-hoc filter keys and values', () => {
    const sample = createDataFrame({
      name: 'results',
      fields: [
        { name: 'Time', type: FieldType.time, values: [3, 2, 1] },
        { name: 'region', type: FieldType.string, values: ['eu', 'us', 'eu'] },
        { name: 'host', type: FieldType.string, values: ['web-1', 'db-2', null] },
        { name: 'code', type: FieldType.number, values: [500, 200, 500] },
      ],
    });

    it('offers the member names of a sample of events as keys, without the time column', async () => {
      runQuery.mockReturnValue(of({ data: [sample] }));
      const keys = await ds.getTagKeys({ filters: [] });
      expect(keys.map((k) => k.text)).toEqual(['code', 'host', 'region']);
      const request = runQuery.mock.calls[0][0] as DataQueryRequest<QuarloQuery>;
      expect(request.targets).toEqual([
        { refId: 'adhoc-filter-sample', type: 'adhoc', query: '*', format: 'table', maxEvents: SAMPLE_EVENTS },
      ]);
      expect(request.range.to.valueOf() - request.range.from.valueOf()).toBe(3600 * 1000);
    });

    it('narrows the sample by the other filters and leaves out those it cannot write', async () => {
      runQuery.mockReturnValue(of({ data: [sample] }));
      await ds.getTagKeys({
        filters: [
          { key: 'region', operator: '=', value: 'eu' },
          { key: 'host', operator: '=~', value: 'w.*' },
        ],
      });
      expect(runQuery.mock.calls[0][0].targets[0].query).toBe('region="eu"');
    });

    it('offers the distinct values of the key, narrowed by the other filters only', async () => {
      runQuery.mockReturnValue(of({ data: [sample] }));
      const values = await ds.getTagValues({
        key: 'code',
        filters: [
          { key: 'code', operator: '=', value: '500' },
          { key: 'region', operator: '!=', value: 'us' },
        ],
      });
      expect(values).toEqual([
        { text: '500', value: '500' },
        { text: '200', value: '200' },
      ]);
      expect(runQuery.mock.calls[0][0].targets[0].query).toBe('NOT region="us"');
    });

    it('fails with the search failure', async () => {
      runQuery.mockReturnValue(of({ data: [], errors: [{ message: 'Job job-1 ended with status failed' }] }));
      await expect(ds.getTagKeys({ filters: [] })).rejects.toThrow('Job job-1 ended with status failed');
    });
  });
});
