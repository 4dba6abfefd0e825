// Loads the built dist-frontend/module.js the way Grafana's loader does: through a
// global define(deps, factory), with stand-ins for the libraries Grafana shares.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const bundlePath = join(dirname(fileURLToPath(import.meta.url)), '..', 'dist-frontend', 'module.js');
const SHARED = ['react', 'react-dom', '@grafana/data', '@grafana/ui', '@grafana/runtime', '@emotion/css', 'rxjs'];

class FakeDataSourcePlugin {
  constructor(DataSourceClass) {
    this.DataSourceClass = DataSourceClass;
    this.components = {};
  }
  setConfigEditor(editor) {
    this.components.ConfigEditor = editor;
    return this;
  }
  setQueryEditor(editor) {
    this.components.QueryEditor = editor;
    return this;
  }
}

class FakeDataSourceWithBackend {
  constructor(instanceSettings) {
    this.instanceSettings = instanceSettings;
    this.resourceCalls = [];
  }
  getResource(path) {
    this.resourceCalls.push(path);
    return Promise.resolve(['one', 'two']);
  }
}

class FakeCustomVariableSupport {}

const fakes = {
  react: { createElement: () => ({}), useState: (v) => [v, () => {}], useEffect: () => {}, useMemo: (f) => f() },
  'react-dom': {},
  '@grafana/data': { DataSourcePlugin: FakeDataSourcePlugin, CustomVariableSupport: FakeCustomVariableSupport },
  '@grafana/ui': {},
  '@grafana/runtime': {
    DataSourceWithBackend: FakeDataSourceWithBackend,
    getTemplateSrv: () => ({ replace: (v) => v.replaceAll('$env', 'prod') }),
  },
  '@emotion/css': {},
  rxjs: { from: () => ({}), map: () => ({}) },
};

async function load() {
  const source = await readFile(bundlePath, 'utf8');
  const calls = [];
  const context = vm.createContext({
    define(deps, factory) {
      calls.push({ deps, exports: factory(...deps.map((d) => fakes[d])) });
    },
  });
  context.define.amd = {};
  vm.runInContext(source, context, { filename: bundlePath });
  return calls;
}

test('module.js calls define once with only shared libraries as dependencies', async () => {
  const calls = await load();
  assert.equal(calls.length, 1);
  const { deps } = calls[0];
  assert.ok(Array.isArray(deps) && deps.length > 0);
  for (const dep of deps) {
    assert.ok(SHARED.includes(dep), `unexpected dependency ${dep}`);
  }
  for (const needed of ['react', '@grafana/data', '@grafana/ui', '@grafana/runtime']) {
    assert.ok(deps.includes(needed), `missing dependency ${needed}`);
  }
});

test('module.js exports a plugin with both editors and the data source class', async () => {
  const [{ exports }] = await load();
  const { plugin } = exports;
  assert.ok(plugin instanceof FakeDataSourcePlugin);
  assert.equal(typeof plugin.components.ConfigEditor, 'function');
  assert.equal(typeof plugin.components.QueryEditor, 'function');
  assert.equal(typeof plugin.DataSourceClass, 'function');
});

test('the bundled data source builds on the backend base class and keeps its behaviour', async () => {
  const [{ exports }] = await load();
  const ds = new exports.plugin.DataSourceClass({ uid: 'x', jsonData: {} });
  assert.ok(ds instanceof FakeDataSourceWithBackend);
  assert.equal(ds.filterQuery({ refId: 'A', type: 'adhoc', query: ' \n ' }), false);
  assert.equal(ds.filterQuery({ refId: 'A', type: 'saved', savedSearchId: 's' }), true);
  assert.equal(ds.applyTemplateVariables({ refId: 'A', type: 'adhoc', query: 'env=$env' }, {}).query, 'env=prod');
  assert.deepEqual(await ds.getSavedSearchIds(), ['one', 'two']);
  assert.deepEqual(ds.resourceCalls, ['savedSearchIds']);
  assert.ok(ds.variables instanceof FakeCustomVariableSupport);
  assert.equal(typeof ds.annotations.prepareAnnotation, 'function');
});
