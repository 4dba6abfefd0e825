import {
  CustomVariableSupport,
  type DataFrame,
  type DataQueryRequest,
  type DataQueryResponse,
  type MetricFindValue,
} from '@grafana/data';
import { from, map, type Observable } from 'rxjs';

import type { DataSource } from './datasource';
import type { QuarloQuery, QuarloVariableQuery } from './types';
import { VariableQueryEditor } from './VariableQueryEditor';

/** Distinct values of the column `field` over all frames, in order of first appearance. */
export function distinctFieldValues(frames: DataFrame[], field: string): MetricFindValue[] {
  const seen = new Set<string>();
  for (const frame of frames) {
    const column = frame.fields.find((f) => f.name === field);
    if (!column) {
      continue;
    }
    for (let i = 0; i < column.values.length; i++) {
      const value: unknown = column.values[i];
      if (value === null || value === undefined || value === '') {
        continue;
      }
      seen.add(typeof value === 'string' ? value : JSON.stringify(value));
    }
  }
  return [...seen].map((text) => ({ text, value: text }));
}

export class QuarloVariableSupport extends CustomVariableSupport<DataSource, QuarloVariableQuery, QuarloQuery> {
  editor = VariableQueryEditor;

  constructor(private readonly datasource: DataSource) {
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
