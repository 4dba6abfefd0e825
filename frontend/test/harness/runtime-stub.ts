// Stand-in for @grafana/runtime in the browser harness. Resource calls go over
// HTTP to the harness server on the path Grafana's own backend uses, and a failed
// call rejects with the same shape as Grafana's fetch error ({status, statusText, data}).
import type { DataSourceInstanceSettings, ScopedVars } from '@grafana/data';

export class DataSourceWithBackend {
  instanceSettings: DataSourceInstanceSettings;
  uid: string;

  constructor(instanceSettings: DataSourceInstanceSettings) {
    this.instanceSettings = instanceSettings;
    this.uid = instanceSettings.uid;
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
