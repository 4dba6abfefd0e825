import { CustomVariableSupport, type DataFrame, type DataQueryRequest, type DataQueryResponse } from '@grafana/data';
import { from, map, type Observable } from 'rxjs';

import { distinctFieldValues } from './fieldValues';
import type { SearchSource } from './searchSource';
import type { QuarloQuery, QuarloVariableQuery } from './types';
import { VariableQueryEditor } from './VariableQueryEditor';

export class QuarloVariableSupport extends CustomVariableSupport<SearchSource, QuarloVariableQuery, QuarloQuery> {
  editor = VariableQueryEditor;

  constructor(private readonly datasource: SearchSource) {
    super();
  }

  query(request: DataQueryRequest<QuarloVariableQuery>): Observable<DataQueryResponse> {
    const variable = request.targets[0] ?? { refId: 'variable' };
    if ((variable.source ?? 'savedSearchIds') === 'savedSearchIds') {
      return from(
        this.datasource.getSavedSearchIds().then((ids) => ({ data: ids.map((id) => ({ text: id, value: id })) }))
      );
    }
    const field = variable.field ?? '';
    // The search runs through the backend's query path like any panel query.
    const search: QuarloQuery = { refId: variable.refId, type: 'adhoc', query: variable.query ?? '', format: 'table' };
    if (field === '' || !this.datasource.filterQuery(search)) {
      return from(Promise.resolve({ data: [] }));
    }
    return this.datasource.query({ ...request, targets: [search] }).pipe(
      map((response) => {
        if (response.errors?.length || response.error) {
          const failure = response.errors?.[0] ?? response.error;
          throw new Error(failure?.message ?? 'the search failed');
        }
        return { data: distinctFieldValues(response.data as DataFrame[], field) };
      })
    );
  }
}
