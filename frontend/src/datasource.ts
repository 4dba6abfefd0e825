import type { CoreApp, DataSourceInstanceSettings, ScopedVars } from '@grafana/data';
import { DataSourceWithBackend, getTemplateSrv } from '@grafana/runtime';

import { DEFAULT_QUERY, type QuarloDataSourceOptions, type QuarloQuery } from './types';
import { canRunQuery } from './validation';

export class DataSource extends DataSourceWithBackend<QuarloQuery, QuarloDataSourceOptions> {
  constructor(instanceSettings: DataSourceInstanceSettings<QuarloDataSourceOptions>) {
    super(instanceSettings);
  }

  getDefaultQuery(_app: CoreApp): Partial<QuarloQuery> {
    return DEFAULT_QUERY;
  }

  applyTemplateVariables(query: QuarloQuery, scopedVars: ScopedVars): QuarloQuery {
    const templateSrv = getTemplateSrv();
    const interpolate = (value: string | undefined) =>
      value === undefined ? undefined : templateSrv.replace(value, scopedVars);
    return {
      ...query,
      query: interpolate(query.query),
      savedSearchId: interpolate(query.savedSearchId),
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
