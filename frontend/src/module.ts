import { DataSourcePlugin } from '@grafana/data';

import { ConfigEditor } from './ConfigEditor';
import { DataSource } from './datasource';
import { QueryEditor } from './QueryEditor';
import { QueryHelp } from './QueryHelp';
import type { QuarloDataSourceOptions, QuarloQuery, QuarloSecureJsonData } from './types';

export const plugin = new DataSourcePlugin<DataSource, QuarloQuery, QuarloDataSourceOptions, QuarloSecureJsonData>(
  DataSource
)
  .setConfigEditor(ConfigEditor)
  .setQueryEditor(QueryEditor)
  .setQueryEditorHelp(QueryHelp);
