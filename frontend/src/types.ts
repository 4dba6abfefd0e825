import type { DataQuery, DataSourceJsonData } from '@grafana/data';

/** The two kinds of search the backend runs; any other value is refused. */
export type QueryType = 'adhoc' | 'saved';

export const QUERY_TYPES: readonly QueryType[] = ['adhoc', 'saved'];

/** How the backend shapes the results frame; absent means table. */
export type QueryFormat = 'table' | 'logs';

/** Query document as the backend decodes it (keys `type`, `query`, `savedSearchId`, `format`). */
export interface QuarloQuery extends DataQuery {
  type?: string;
  query?: string;
  savedSearchId?: string;
  format?: QueryFormat;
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
}

/** Encrypted settings; the browser only ever writes them, never reads them back. */
export interface QuarloSecureJsonData {
  clientSecret?: string;
}
