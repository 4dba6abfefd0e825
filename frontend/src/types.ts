import type { DataQuery, DataSourceJsonData } from '@grafana/data';

/** The two kinds of search the backend runs; any other value is refused. */
export type QueryType = 'adhoc' | 'saved';

export const QUERY_TYPES: readonly QueryType[] = ['adhoc', 'saved'];

/** How the backend shapes the results frame; absent means table. */
export type QueryFormat = 'table' | 'logs' | 'time_series';

/** The most events one query may bring back; also what an absent `maxEvents` means. */
export const MAX_EVENTS_LIMIT = 10000;

/** Which side of a log row the context query reads. */
export type ContextDirection = 'backward' | 'forward';

/** Asks the backend for the events next to one log row instead of the whole time range. */
export interface LogContextRequest {
  /** The row's time, milliseconds since the epoch. */
  time: number;
  /** The same time in nanoseconds, as text, so that no digit is lost. */
  timeNs: string;
  direction: ContextDirection;
  /** How many events to bring back. */
  limit: number;
}

/** Query document as the backend decodes it. */
export interface QuarloQuery extends DataQuery {
  type?: string;
  query?: string;
  savedSearchId?: string;
  format?: QueryFormat;
  /** 1 to MAX_EVENTS_LIMIT; absent means MAX_EVENTS_LIMIT. */
  maxEvents?: number;
  context?: LogContextRequest;
}

export const DEFAULT_QUERY: Partial<QuarloQuery> = {
  type: 'adhoc',
  query: '',
};

/** Where a dashboard variable takes its values from. */
export type VariableSource = 'savedSearchIds' | 'fieldValues';

/** Query of a dashboard variable: saved-search ids, or the distinct values of one event member. */
export interface QuarloVariableQuery extends DataQuery {
  source?: VariableSource;
  /** Search whose events give the values (source fieldValues). */
  query?: string;
  /** Event member whose distinct values become the variable's values. */
  field?: string;
}

/** Defaults the backend applies when the settings leave them out. */
export const DEFAULT_MESSAGE_FIELD = '_raw';
export const DEFAULT_LEVEL_FIELD = 'level';

/** Plain settings, stored by Grafana as the data source's jsonData. */
export interface QuarloDataSourceOptions extends DataSourceJsonData {
  quarloOrgBaseUrl?: string;
  clientId?: string;
  /** Seconds; absent, zero or negative means the query may run without limit. */
  queryTimeoutSec?: number;
  /** Event member holding the log line of the logs format. */
  messageField?: string;
  /** Event member whose value Grafana colours as the log level. */
  levelField?: string;
  /** Links the backend puts on the columns of the named event members. */
  dataLinks?: DataLinkSetting[];
}

/**
 * One data link of the settings. With `datasourceUid` it opens that data source
 * with `query` (default DEFAULT_LINK_QUERY); otherwise it opens `url`. Both may
 * hold `${__value.raw}`, the value of the clicked cell.
 */
export interface DataLinkSetting {
  field: string;
  title: string;
  url?: string;
  datasourceUid?: string;
  datasourceName?: string;
  query?: string;
}

export const DEFAULT_LINK_QUERY = '${__value.raw}';

/** Encrypted settings; the browser only ever writes them, never reads them back. */
export interface QuarloSecureJsonData {
  clientSecret?: string;
}
