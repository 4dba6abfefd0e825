// Loads the built dist-frontend/module.js the way Grafana's loader does: through a
// global define(deps, factory), with stand-ins for the libraries Grafana shares.
import assert from 'node:assert/strict';
import { readdir, readFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const here = dirname(fileURLToPath(import.meta.url));
const bundlePath = join(here, '..', 'dist-frontend', 'module.js');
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
  setQueryEditorHelp(help) {
    this.components.QueryEditorHelp = help;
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
  '@grafana/data': {
    DataSourcePlugin: FakeDataSourcePlugin,
    CustomVariableSupport: FakeCustomVariableSupport,
    CoreApp: { Explore: 'explore', Unknown: 'unknown' },
    LogRowContextQueryDirection: { Backward: 'BACKWARD', Forward: 'FORWARD' },
    FieldType: { time: 'time' },
    dateTime: (ms) => ({ valueOf: () => ms }),
  },
  '@grafana/ui': {},
  '@grafana/runtime': {
    DataSourceWithBackend: FakeDataSourceWithBackend,
    DataSourcePicker: () => null,
    getTemplateSrv: () => ({ replace: (v) => v.replaceAll('$env', 'prod') }),
  },
  '@emotion/css': {},
  rxjs: { from: () => ({}), map: () => ({}), lastValueFrom: () => Promise.resolve({ data: [] }) },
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

test('module.js exports a plugin with its editors, the query help and the data source class', async () => {
  const [{ exports }] = await load();
  const { plugin } = exports;
  assert.ok(plugin instanceof FakeDataSourcePlugin);
  assert.equal(typeof plugin.components.ConfigEditor, 'function');
  assert.equal(typeof plugin.components.QueryEditor, 'function');
  assert.equal(typeof plugin.components.QueryEditorHelp, 'function');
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
  assert.equal(ds.getDefaultQuery('explore').format, 'logs');
  assert.equal(ds.getDefaultQuery('dashboard').format, undefined);
  assert.equal(
    ds.applyTemplateVariables({ refId: 'A', type: 'adhoc', query: 'x' }, {}, [{ key: 'host', operator: '=', value: 'a' }]).query,
    'x host="a"'
  );
});

// The names the plugin's sources import at run time (not `import type`) from Grafana's packages.
async function importedGrafanaNames() {
  const src = join(here, '..', 'src');
  const files = (await readdir(src)).filter((f) => /\.tsx?$/.test(f) && !/\.test\.tsx?$/.test(f));
  const names = {};
  for (const file of files) {
    const text = await readFile(join(src, file), 'utf8');
    assert.doesNotMatch(text, /import \* as \w+ from '@grafana\//, `${file}: a namespace import cannot be checked name by name`);
    for (const [, typeOnly, list, pkg] of text.matchAll(/import\s+(type\s+)?\{([^}]*)\}\s*from\s*'(@grafana\/[a-z]+)'/g)) {
      if (typeOnly) {
        continue;
      }
      for (const item of list.split(',').map((s) => s.trim())) {
        if (item !== '' && !item.startsWith('type ')) {
          (names[pkg] ??= new Set()).add(item.split(/\s+as\s+/)[0]);
        }
      }
    }
  }
  return names;
}

test('every name the plugin imports from Grafana exists in each Grafana line plugin.json claims', async () => {
  const exportsByLine = JSON.parse(await readFile(join(here, 'grafana-exports.json'), 'utf8'));
  const meta = JSON.parse(await readFile(join(here, '..', '..', 'packaging', 'plugin.json'), 'utf8'));
  const oldest = /^>=(\d+)\.(\d+)\.\d+$/.exec(meta.dependencies.grafanaDependency);
  assert.ok(oldest, `grafanaDependency ${meta.dependencies.grafanaDependency} is not of the form >=X.Y.Z`);
  const lines = Object.keys(exportsByLine);
  // The oldest claimed line and every later major line must have been recorded.
  assert.equal(lines[0], `${oldest[1]}.${oldest[2]}`, 'the oldest claimed Grafana line has no recorded exports');
  const majors = new Set(lines.map((l) => Number(l.split('.')[0])));
  const built = JSON.parse(await readFile(join(here, '..', 'package.json'), 'utf8')).dependencies['@grafana/data'];
  for (let major = Number(oldest[1]); major <= Number(built.split('.')[0]); major++) {
    assert.ok(majors.has(major), `no recorded exports for Grafana ${major}`);
  }

  const imported = await importedGrafanaNames();
  assert.ok(imported['@grafana/data']?.has('DataSourcePlugin'), 'the import scan found nothing');
  const missing = [];
  for (const line of lines) {
    for (const [pkg, names] of Object.entries(imported)) {
      const known = exportsByLine[line][pkg];
      assert.ok(known, `${pkg} is not recorded for Grafana ${line}`);
      for (const name of names) {
        if (!known.names.includes(name)) {
          missing.push(`${pkg}.${name} in Grafana ${line} (${pkg}@${known.version})`);
        }
      }
    }
  }
  assert.deepEqual(missing, []);
});
