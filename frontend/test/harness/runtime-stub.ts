// Stand-in for @grafana/runtime in the browser harness. Resource calls go over
// HTTP to the harness server on the path Grafana's own backend uses, and a failed
// call rejects with the same shape as Grafana's fetch error ({status, statusText, data}).
import {
  dataFrameFromJSON,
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

  applyTemplateVariables(query: DataQuery, _scopedVars: ScopedVars): DataQuery {
    return query;
  }

  filterQuery(_query: DataQuery): boolean {
    return true;
  }

  // Data queries go to the path Grafana's own front end posts them to, in its body form.
  query(request: DataQueryRequest<DataQuery>): Observable<DataQueryResponse> {
    const queries = request.targets
      .map((q) => this.applyTemplateVariables(q, request.scopedVars))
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
