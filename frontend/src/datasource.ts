import {
  CoreApp,
  dateTime,
  LogRowContextQueryDirection,
  type AdHocVariableFilter,
  type AnnotationQuery,
  type DataFrame,
  type DataQueryRequest,
  type DataQueryResponse,
  type DataSourceGetTagKeysOptions,
  type DataSourceGetTagValuesOptions,
  type DataSourceInstanceSettings,
  type LogRowContextOptions,
  type LogRowModel,
  type MetricFindValue,
  type QueryFilterOptions,
  type QueryFixAction,
  type ScopedVars,
  type TimeRange,
  type ToggleFilterAction,
} from '@grafana/data';
import { DataSourceWithBackend, getTemplateSrv } from '@grafana/runtime';
import { lastValueFrom } from 'rxjs';

import { distinctFieldValues, eventFieldNames } from './fieldValues';
import {
  applyAdHocFilters,
  fieldFilterTerm,
  hasSearchTerm,
  quoteSearchText,
  setSearchTerm,
  toggleSearchTerm,
  UnsupportedFilterError,
} from './searchText';
import type { SearchSource } from './searchSource';
import { DEFAULT_QUERY, type ContextDirection, type QuarloDataSourceOptions, type QuarloQuery } from './types';
import { canRunQuery } from './validation';
import { QuarloVariableSupport } from './variables';

/**
 * Form of a multi-value variable inside a search text: each value quoted, joined
 * with OR in parentheses, so that `host=$host` matches any of them. A single value
 * is inserted as it is, as Grafana does for every other data source.
 */
export function formatSearchValue(value: string | string[]): string {
  if (!Array.isArray(value)) {
    return value;
  }
  if (value.length === 1) {
    return value[0];
  }
  return `(${value.map(quoteSearchText).join(' OR ')})`;
}

/** Log-details actions this data source applies to a search. */
export const QUERY_MODIFICATIONS = ['ADD_FILTER', 'ADD_FILTER_OUT', 'ADD_STRING_FILTER', 'ADD_STRING_FILTER_OUT'];

/** Context rows each side of a log row when Grafana does not say how many. */
export const DEFAULT_CONTEXT_LIMIT = 50;
/** How far from the row the context search looks when Grafana gives no window. */
export const CONTEXT_WINDOW_MS = 6 * 3600 * 1000;
/** Events sampled for the ad-hoc filter's keys and values. */
export const SAMPLE_EVENTS = 1000;
/** Range of the sample when Grafana gives none: the last hour. */
const SAMPLE_RANGE_MS = 3600 * 1000;

function timeRange(fromMs: number, toMs: number): TimeRange {
  const from = dateTime(fromMs);
  const to = dateTime(toMs);
  return { from, to, raw: { from, to } };
}

function failureText(response: DataQueryResponse): string | undefined {
  const failure = response.errors?.[0] ?? response.error;
  return failure ? (failure.message ?? 'the search failed') : undefined;
}

export class DataSource extends DataSourceWithBackend<QuarloQuery, QuarloDataSourceOptions> implements SearchSource {
  constructor(instanceSettings: DataSourceInstanceSettings<QuarloDataSourceOptions>) {
    super(instanceSettings);
    this.variables = new QuarloVariableSupport(this);
    // Annotation queries use the query editor; Grafana maps the frame's time and text fields.
    this.annotations = {
      prepareAnnotation: (json: AnnotationQuery<QuarloQuery>) => ({
        ...json,
        target: { ...DEFAULT_QUERY, refId: 'Anno', ...json.target },
      }),
    };
  }

  /** Explore is for reading events, so a new query there starts as log lines; panels keep the table. */
  getDefaultQuery(app: CoreApp): Partial<QuarloQuery> {
    return app === CoreApp.Explore ? { ...DEFAULT_QUERY, format: 'logs' } : DEFAULT_QUERY;
  }

  /** What query history and the inspector show: the search itself, not the document. */
  getQueryDisplayText(query: QuarloQuery): string {
    if (query.type === 'saved') {
      return `Saved search: ${query.savedSearchId ?? ''}`;
    }
    return query.query ?? '';
  }

  /**
   * Replaces the template variables, then writes the dashboard's ad-hoc filters
   * into an ad-hoc search as terms (after the replacement, so that a `$` in a
   * filter's value stays as it is). A saved search runs as saved on the service:
   * filters do not apply to it. A filter the search language cannot express throws
   * UnsupportedFilterError, which the panel shows as its error.
   */
  applyTemplateVariables(query: QuarloQuery, scopedVars: ScopedVars, filters?: AdHocVariableFilter[]): QuarloQuery {
    const templateSrv = getTemplateSrv();
    let text = query.query === undefined ? undefined : templateSrv.replace(query.query, scopedVars, formatSearchValue);
    if (text !== undefined && query.type === 'adhoc' && filters && filters.length > 0) {
      text = applyAdHocFilters(text, filters);
    }
    return {
      ...query,
      query: text,
      savedSearchId:
        query.savedSearchId === undefined ? undefined : templateSrv.replace(query.savedSearchId, scopedVars),
    };
  }

  /** What "Explore" from a panel and new alert rules receive: the queries as they would be sent. */
  interpolateVariablesInQueries(queries: QuarloQuery[], scopedVars: ScopedVars, filters?: AdHocVariableFilter[]): QuarloQuery[] {
    return queries.map((query) => this.applyTemplateVariables(query, scopedVars, filters));
  }

  // Queries the backend would answer with an empty frame are not sent at all.
  filterQuery(query: QuarloQuery): boolean {
    return canRunQuery(query);
  }

  /**
   * Ids of the saved searches on the service. The backend answers `null` when
   * there are none; any other non-array answer means the list could not be read.
   */
  async getSavedSearchIds(): Promise<string[]> {
    const ids: unknown = await this.getResource('savedSearchIds');
    if (ids === null) {
      return [];
    }
    if (!Array.isArray(ids) || ids.some((id) => typeof id !== 'string')) {
      throw new Error('The saved-search list could not be read: unexpected answer from the plugin backend');
    }
    return ids;
  }

  // Filters from log details. Only ad-hoc searches have a text to edit; a saved
  // search is left as it is.

  getSupportedQueryModifications(): string[] {
    return QUERY_MODIFICATIONS;
  }

  /**
   * ADD_FILTER / ADD_FILTER_OUT set `key="value"` or `NOT key="value"` (replacing
   * the opposite); ADD_STRING_FILTER / ADD_STRING_FILTER_OUT add the selected text
   * as a quoted word, or its negation. Anything else leaves the query unchanged.
   */
  modifyQuery(query: QuarloQuery, action: QueryFixAction): QuarloQuery {
    if (query.type !== 'adhoc') {
      return query;
    }
    const text = query.query ?? '';
    const key = action.options?.key;
    const value = action.options?.value;
    switch (action.type) {
      case 'ADD_FILTER':
      case 'ADD_FILTER_OUT':
        if (key === undefined || key === '' || value === undefined) {
          return query;
        }
        return { ...query, query: setSearchTerm(text, fieldFilterTerm(key, value), action.type === 'ADD_FILTER_OUT') };
      case 'ADD_STRING_FILTER':
      case 'ADD_STRING_FILTER_OUT':
        if (value === undefined || value === '') {
          return query;
        }
        return { ...query, query: setSearchTerm(text, quoteSearchText(value), action.type === 'ADD_STRING_FILTER_OUT') };
      default:
        return query;
    }
  }

  /** The filter buttons of log details: a click sets the filter, a second click on the same one removes it. */
  toggleQueryFilter(query: QuarloQuery, filter: ToggleFilterAction): QuarloQuery {
    const { key, value } = filter.options;
    if (query.type !== 'adhoc' || key === undefined || key === '' || value === undefined) {
      return query;
    }
    const term = fieldFilterTerm(key, value);
    return { ...query, query: toggleSearchTerm(query.query ?? '', term, filter.type === 'FILTER_OUT') };
  }

  /** Whether log details shows the "filter for value" button as active. */
  queryHasFilter(query: QuarloQuery, filter: QueryFilterOptions): boolean {
    const { key, value } = filter;
    if (query.type !== 'adhoc' || key === undefined || value === undefined) {
      return false;
    }
    return hasSearchTerm(query.query ?? '', fieldFilterTerm(key, value), false);
  }

  // Log context: the events just before or after a row, read through the backend
  // like any query.

  /** The query that reads the context of a row; null when the row's query is unknown. */
  async getLogRowContextQuery(
    row: LogRowModel,
    options?: LogRowContextOptions,
    query?: QuarloQuery
  ): Promise<QuarloQuery | null> {
    if (!query) {
      return null;
    }
    const direction: ContextDirection = options?.direction === LogRowContextQueryDirection.Forward ? 'forward' : 'backward';
    const { maxEvents: _limitOfTheRowsQuery, ...rest } = query;
    return {
      ...rest,
      refId: `context-${query.refId}`,
      format: 'logs',
      context: {
        time: row.timeEpochMs,
        timeNs: row.timeEpochNs,
        direction,
        limit: options?.limit ?? DEFAULT_CONTEXT_LIMIT,
      },
    };
  }

  async getLogRowContext(row: LogRowModel, options?: LogRowContextOptions, query?: QuarloQuery): Promise<DataQueryResponse> {
    const contextQuery = await this.getLogRowContextQuery(row, options, query);
    if (!contextQuery?.context || !this.filterQuery(contextQuery)) {
      return { data: [] };
    }
    // The range bounds the search on the service; the backend picks the rows next to the time.
    const window = options?.timeWindowMs ?? CONTEXT_WINDOW_MS;
    const time = contextQuery.context.time;
    const range =
      contextQuery.context.direction === 'forward' ? timeRange(time - 1000, time + window) : timeRange(time - window, time + 1000);
    return lastValueFrom(this.query(this.request([contextQuery], range, options?.scopedVars ?? {}, 'log-context')));
  }

  // Ad-hoc filters: keys and values come from a sample of recent events.

  async getTagKeys(options?: DataSourceGetTagKeysOptions<QuarloQuery>): Promise<MetricFindValue[]> {
    return eventFieldNames(await this.sampleEvents(options?.filters ?? [], options?.timeRange));
  }

  async getTagValues(options: DataSourceGetTagValuesOptions<QuarloQuery>): Promise<MetricFindValue[]> {
    // The filter being edited must not narrow its own values.
    const others = options.filters.filter((f) => f.key !== options.key);
    return distinctFieldValues(await this.sampleEvents(others, options.timeRange), options.key);
  }

  /**
   * Runs a table search for at most SAMPLE_EVENTS events of the range, narrowed by
   * the other filters; `*` (every event) when there are none. Filters the search
   * cannot express only widen the sample, so they are left out here.
   */
  private async sampleEvents(filters: AdHocVariableFilter[], range?: TimeRange): Promise<DataFrame[]> {
    let text = '';
    for (const filter of filters) {
      try {
        text = applyAdHocFilters(text, [filter]);
      } catch (err) {
        if (!(err instanceof UnsupportedFilterError)) {
          throw err;
        }
      }
    }
    const search: QuarloQuery = {
      refId: 'adhoc-filter-sample',
      type: 'adhoc',
      query: text === '' ? '*' : text,
      format: 'table',
      maxEvents: SAMPLE_EVENTS,
    };
    const now = Date.now();
    const response = await lastValueFrom(
      this.query(this.request([search], range ?? timeRange(now - SAMPLE_RANGE_MS, now), {}, 'adhoc-filter'))
    );
    const failure = failureText(response);
    if (failure !== undefined) {
      throw new Error(failure);
    }
    return response.data as DataFrame[];
  }

  private request(
    targets: QuarloQuery[],
    range: TimeRange,
    scopedVars: ScopedVars,
    requestId: string
  ): DataQueryRequest<QuarloQuery> {
    return {
      requestId,
      app: CoreApp.Unknown,
      targets,
      range,
      scopedVars,
      interval: '1s',
      intervalMs: 1000,
      timezone: 'browser',
      startTime: Date.now(),
    } as DataQueryRequest<QuarloQuery>;
  }
}
