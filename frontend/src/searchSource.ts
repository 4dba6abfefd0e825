import type { DataQueryRequest, DataQueryResponse, DataSourceApi } from '@grafana/data';
import type { Observable } from 'rxjs';

import type { QuarloDataSourceOptions, QuarloQuery } from './types';

/**
 * What the variable support and its editor need of the data source. They depend
 * on this interface rather than on the data source class, which itself builds the
 * variable support, so that the modules import each other in one direction only.
 */
export interface SearchSource extends DataSourceApi<QuarloQuery, QuarloDataSourceOptions> {
  /** Ids of the saved searches on the service. */
  getSavedSearchIds(): Promise<string[]>;
  /** Whether the backend would run this query rather than answer with an empty frame. */
  filterQuery(query: QuarloQuery): boolean;
  /** Runs queries through the backend, as panels do. */
  query(request: DataQueryRequest<QuarloQuery>): Observable<DataQueryResponse>;
}
