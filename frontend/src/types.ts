import type { DataQuery, DataSourceJsonData } from '@grafana/data';

/** The two kinds of search the backend runs; any other value is refused. */
export type QueryType = 'adhoc' | 'saved';

export const QUERY_TYPES: readonly QueryType[] = ['adhoc', 'saved'];

/** Query document as the backend decodes it (keys `type`, `query`, `savedSearchId`). */
export interface QuarloQuery extends DataQuery {
  type?: string;
  query?: string;
  savedSearchId?: string;
}

export const DEFAULT_QUERY: Partial<QuarloQuery> = {
  type: 'adhoc',
  query: '',
};

/** Plain settings, stored by Grafana as the data source's jsonData. */
export interface QuarloDataSourceOptions extends DataSourceJsonData {
  quarloOrgBaseUrl?: string;
  clientId?: string;
  /** Seconds; absent, zero or negative means the query may run without limit. */
  queryTimeoutSec?: number;
}

/** Encrypted settings; the browser only ever writes them, never reads them back. */
export interface QuarloSecureJsonData {
  clientSecret?: string;
}
