// Browser page script: provides Grafana's shared libraries to the plugin's AMD
// module.js through a global define(), then mounts its editors on request.
import * as React from 'react';
import * as ReactDOM from 'react-dom';
import { createRoot, type Root } from 'react-dom/client';
import * as grafanaData from '@grafana/data';
import * as grafanaUi from '@grafana/ui';
import * as rxjs from 'rxjs';

import * as runtime from './runtime-stub';

type AnyProps = Record<string, unknown>;

const shared: Record<string, unknown> = {
  react: React,
  'react-dom': ReactDOM,
  '@grafana/data': grafanaData,
  '@grafana/ui': grafanaUi,
  '@grafana/runtime': runtime,
  rxjs,
};

interface VariableSupport {
  editor: React.ComponentType<AnyProps>;
  query(request: AnyProps): rxjs.Observable<{ data: Array<{ text: string }> }>;
}

interface LoadedDataSource {
  variables?: VariableSupport;
  annotations?: { prepareAnnotation?(json: AnyProps): AnyProps };
  getLogRowContext(row: AnyProps, options: AnyProps, query: AnyProps): Promise<{ data: grafanaData.DataFrame[]; errors?: unknown[] }>;
  getTagKeys(options: AnyProps): Promise<Array<{ text: string }>>;
  getTagValues(options: AnyProps): Promise<Array<{ text: string }>>;
}

interface LoadedPlugin {
  DataSourceClass: new (settings: unknown) => LoadedDataSource;
  components: {
    ConfigEditor: React.ComponentType<AnyProps>;
    QueryEditor: React.ComponentType<AnyProps>;
    QueryEditorHelp: React.ComponentType<AnyProps>;
  };
}

let pluginReady: (p: LoadedPlugin) => void;
const plugin = new Promise<LoadedPlugin>((resolve) => (pluginReady = resolve));

const w = window as unknown as Record<string, unknown>;
const define = (deps: string[], factory: (...args: unknown[]) => { plugin: LoadedPlugin }) => {
  const missing = deps.filter((d) => !(d in shared));
  if (missing.length > 0) {
    throw new Error(`module.js asks for unknown modules: ${missing.join(', ')}`);
  }
  w.loadedDeps = deps;
  pluginReady(factory(...deps.map((d) => shared[d])).plugin);
};
(define as unknown as { amd: object }).amd = {};
w.define = define;

const theme = grafanaData.createTheme({ colors: { mode: 'light' } });

let root: Root | undefined;
const state: { options?: AnyProps; query?: AnyProps; variable?: AnyProps; variableSource?: LoadedDataSource } = {};

function newDatasource(p: LoadedPlugin, uid: string) {
  return new p.DataSourceClass({ uid, id: 1, name: 'Quarlo', type: 'quarlocloud-search-datasource', jsonData: {}, meta: {} });
}

function mount(element: React.ReactElement) {
  root?.unmount();
  const container = document.getElementById('root')!;
  root = createRoot(container);
  root.render(<grafanaUi.ThemeContext.Provider value={theme}>{element}</grafanaUi.ThemeContext.Provider>);
}

// A query or variable editor whose changes are kept, as Grafana's pages keep them.
function mountQueryLike(
  Editor: React.ComponentType<AnyProps>,
  datasource: LoadedDataSource,
  initial: AnyProps,
  key: 'query' | 'variable',
  onRunQuery: () => void
) {
  state[key] = initial;
  function Host() {
    const [query, setQuery] = React.useState(initial);
    return (
      <Editor
        query={query}
        datasource={datasource}
        onRunQuery={onRunQuery}
        onChange={(next: AnyProps) => {
          state[key] = next;
          setQuery(next);
        }}
      />
    );
  }
  mount(<Host />);
}

w.harness = {
  ready: plugin.then(() => true),

  async mountConfig(initial: AnyProps) {
    const { ConfigEditor } = (await plugin).components;
    state.options = initial;
    function Host() {
      const [options, setOptions] = React.useState(initial);
      return (
        <ConfigEditor
          options={options}
          onOptionsChange={(next: AnyProps) => {
            state.options = next;
            setOptions(next);
          }}
        />
      );
    }
    mount(<Host />);
  },

  async mountQuery(uid: string, initial: AnyProps) {
    const p = await plugin;
    w.runs = 0;
    mountQueryLike(p.components.QueryEditor, newDatasource(p, uid), initial, 'query', () => (w.runs = (w.runs as number) + 1));
  },

  // The variable editor as Grafana's query-variable page shows it; variableValues()
  // then asks the data source for the variable's values as the page's preview does.
  async mountVariable(uid: string, initial: AnyProps) {
    const datasource = newDatasource(await plugin, uid);
    state.variableSource = datasource;
    mountQueryLike(datasource.variables!.editor, datasource, initial, 'variable', () => {});
  },

  async variableValues() {
    const request = {
      requestId: 'variable',
      targets: [state.variable],
      range: { from: new Date(Date.now() - 3600000), to: new Date(), raw: { from: 'now-1h', to: 'now' } },
      scopedVars: {},
    };
    const response = await rxjs.lastValueFrom(state.variableSource!.variables!.query(request));
    return response.data.map((v) => v.text);
  },

  // The query help as Grafana shows it beside the editor; a clicked example lands in state.query.
  async mountHelp(uid: string, query: AnyProps) {
    const p = await plugin;
    const Help = p.components.QueryEditorHelp;
    state.query = query;
    mount(<Help datasource={newDatasource(p, uid)} query={query} onClickExample={(q: AnyProps) => (state.query = q)} />);
  },

  // "Show context" of a log row: the row as Grafana's logs model gives it, answered as
  // [direction, values of each field by name] so that the test can read the rows.
  async logContext(uid: string, row: AnyProps, options: AnyProps, query: AnyProps) {
    const response = await newDatasource(await plugin, uid).getLogRowContext(row, options, query);
    return {
      errors: response.errors ?? [],
      frames: response.data.map((frame) => Object.fromEntries(frame.fields.map((f) => [f.name, [...f.values]]))),
    };
  },

  async tagKeys(uid: string, filters: AnyProps[]) {
    return (await newDatasource(await plugin, uid).getTagKeys({ filters })).map((v) => v.text);
  },

  async tagValues(uid: string, key: string, filters: AnyProps[]) {
    return (await newDatasource(await plugin, uid).getTagValues({ key, filters })).map((v) => v.text);
  },

  async prepareAnnotation(uid: string, json: AnyProps) {
    return newDatasource(await plugin, uid).annotations?.prepareAnnotation?.(json);
  },

  options: () => state.options,
  variable: () => state.variable,
  query: () => state.query,
};
