import type { AnnotationQuery, CoreApp, DataSourceInstanceSettings, ScopedVars } from '@grafana/data';
import { DataSourceWithBackend, getTemplateSrv } from '@grafana/runtime';

import { DEFAULT_QUERY, type QuarloDataSourceOptions, type QuarloQuery } from './types';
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
  const quoted = value.map((v) => `"${v.replace(/[\\"]/g, (c) => `\\${c}`)}"`);
  return `(${quoted.join(' OR ')})`;
}

export class DataSource extends DataSourceWithBackend<QuarloQuery, QuarloDataSourceOptions> {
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

  getDefaultQuery(_app: CoreApp): Partial<QuarloQuery> {
    return DEFAULT_QUERY;
  }

  /** What query history and the inspector show: the search itself, not the document. */
  getQueryDisplayText(query: QuarloQuery): string {
    if (query.type === 'saved') {
      return `Saved search: ${query.savedSearchId ?? ''}`;
    }
    return query.query ?? '';
  }

  applyTemplateVariables(query: QuarloQuery, scopedVars: ScopedVars): QuarloQuery {
    const templateSrv = getTemplateSrv();
    return {
      ...query,
      query: query.query === undefined ? undefined : templateSrv.replace(query.query, scopedVars, formatSearchValue),
      savedSearchId:
        query.savedSearchId === undefined ? undefined : templateSrv.replace(query.savedSearchId, scopedVars),
    };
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
}
