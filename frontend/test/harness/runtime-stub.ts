// Stand-in for @grafana/runtime in the browser harness. Resource calls go over
// HTTP to the harness server on the path Grafana's own backend uses, and a failed
// call rejects with the same shape as Grafana's fetch error ({status, statusText, data}).
import * as React from 'react';
import {
  dataFrameFromJSON,
  type AdHocVariableFilter,
  type DataFrameJSON,
  type DataQuery,
  type DataQueryRequest,
  type DataQueryResponse,
  type DataSourceInstanceSettings,
  type ScopedVars,
} from '@grafana/data';
import { from, type Observable } from 'rxjs';

interface QueryResult {
  frames?: DataFrameJSON[];
  error?: string;
}

export class DataSourceWithBackend {
  instanceSettings: DataSourceInstanceSettings;
  uid: string;

  constructor(instanceSettings: DataSourceInstanceSettings) {
    this.instanceSettings = instanceSettings;
    this.uid = instanceSettings.uid;
  }

  applyTemplateVariables(query: DataQuery, _scopedVars: ScopedVars, _filters?: AdHocVariableFilter[]): DataQuery {
    return query;
  }

  filterQuery(_query: DataQuery): boolean {
    return true;
  }

  // Data queries go to the path Grafana's own front end posts them to, in its body form.
  query(request: DataQueryRequest<DataQuery>): Observable<DataQueryResponse> {
    const queries = request.targets
      .map((q) => this.applyTemplateVariables(q, request.scopedVars, request.filters))
      .filter((q) => this.filterQuery(q))
      .map((q) => ({ ...q, datasource: { uid: this.uid } }));
    const body = { queries, from: String(request.range.from.valueOf()), to: String(request.range.to.valueOf()) };
    return from(
      fetch('/api/ds/query', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) })
        .then((response) => response.json() as Promise<{ results: Record<string, QueryResult> }>)
        .then(({ results }) => {
          const answers = Object.values(results);
          const failed = answers.filter((r) => r.error !== undefined).map((r) => ({ message: r.error }));
          return {
            data: answers.flatMap((r) => (r.frames ?? []).map((f) => dataFrameFromJSON(f))),
            ...(failed.length > 0 ? { errors: failed } : {}),
          };
        })
    );
  }

  async getResource(path: string): Promise<unknown> {
    const response = await fetch(`/api/datasources/uid/${encodeURIComponent(this.uid)}/resources/${path}`);
    const text = await response.text();
    let data: unknown = {};
    if (text !== '') {
      try {
        data = JSON.parse(text);
      } catch {
        data = text;
      }
    }
    if (!response.ok) {
      throw { status: response.status, statusText: response.statusText, data };
    }
    return data;
  }
}

const variables: Record<string, string> = {};

export function setTemplateVariable(name: string, value: string) {
  variables[name] = value;
}

export function getTemplateSrv() {
  return {
    replace(value: string, scopedVars?: ScopedVars) {
      return value.replace(/\$(\w+)/g, (whole, name: string) => {
        const scoped = scopedVars?.[name]?.value;
        if (scoped !== undefined) {
          return String(scoped);
        }
        return variables[name] ?? whole;
      });
    },
  };
}

/** The data sources the stand-in picker offers, as Grafana's picker lists a server's. */
export const PICKER_DATASOURCES = [
  { uid: 'traces-1', name: 'Traces', type: 'tempo' },
  { uid: 'quarlo-test', name: 'Quarlo', type: 'quarlocloud-search-datasource' },
];

// A plain select in place of Grafana's data source picker, which needs the server's list.
export function DataSourcePicker(props: { inputId?: string; current?: string | null; onChange: (ds: unknown) => void }) {
  return React.createElement(
    'select',
    {
      id: props.inputId,
      'aria-label': 'Data source picker',
      value: props.current ?? '',
      onChange: (e: React.ChangeEvent<HTMLSelectElement>) =>
        props.onChange(PICKER_DATASOURCES.find((d) => d.uid === e.currentTarget.value)),
    },
    React.createElement('option', { value: '' }, 'Choose a data source'),
    ...PICKER_DATASOURCES.map((d) => React.createElement('option', { key: d.uid, value: d.uid }, d.name))
  );
}
