// Mounts the built editors in Debian's Chromium against the loopback harness
// server. Grafana's runtime is a stub there (test/harness/runtime-stub.ts); the
// data source "quarlo-real" is answered by the real plugin executable and
// quarlo-sim (test/harness/plugin-backend.mjs), the others by canned answers.
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { chromium } from 'playwright-core';

import { startPluginBackend } from './harness/plugin-backend.mjs';
import { startServer } from './harness/server.mjs';

const here = dirname(fileURLToPath(import.meta.url));
// Screenshots land here for a person to look at; nothing compares them.
// DOCS_SCREENSHOTS=1 writes the editors' pictures into docs/ for the READMEs.
const SHOTS = join(here, '..', 'test-output');
const DOCS = process.env.DOCS_SCREENSHOTS === '1' ? join(here, '..', '..', 'docs') : SHOTS;
const SIM_SAVED = ['nightly-errors', 'a & b', 'login-failures'];
const SIM_EVENTS = [
  { _time: 1700000003.5, host: 'web-1', level: 'error', message: 'upstream timed out' },
  { _time: 1700000002.25, host: 'db "2"', level: 'error', message: 'deadlock' },
  { _time: 1700000001, host: 'web-1', level: 'warn', message: 'slow' },
  { _time: 1700000000, level: 'error', message: 'no host' },
  { _time: 1699999999, host: 'cache-3', level: 'error', message: 'evicted' },
];
const CHROMIUM = process.env.CHROMIUM_PATH || '/usr/bin/chromium';
const FLAGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

let server;
let backend;
let profile;
let context;
let page;
const pageErrors = [];

before(async () => {
  await mkdir(SHOTS, { recursive: true });
  await mkdir(DOCS, { recursive: true });
  backend = await startPluginBackend({ saved: SIM_SAVED, events: SIM_EVENTS });
  server = await startServer({ backends: { 'quarlo-real': backend } });
  profile = await mkdtemp(join(tmpdir(), 'quarlo-chromium-'));
  // The profile directory is passed this way because Playwright refuses --user-data-dir in args.
  context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: ['--headless', ...FLAGS],
    viewport: { width: 1000, height: 700 },
  });
  page = context.pages()[0] ?? (await context.newPage());
  page.setDefaultTimeout(15000);
  page.on('pageerror', (err) => pageErrors.push(err.message));
  await page.goto(server.url);
  await page.waitForFunction(() => window.harness !== undefined);
  await page.evaluate(() => window.harness.ready);
});

after(async () => {
  await context?.close();
  await server?.close();
  await backend?.close();
  if (profile) {
    await rm(profile, { recursive: true, force: true });
  }
});

// The mounted editor with a margin, so that focus rings and borders are whole.
async function shootEditor(path) {
  const box = await page.locator('#root').boundingBox();
  const m = 8;
  await page.screenshot({
    path,
    fullPage: true,
    clip: { x: Math.max(0, box.x - m), y: Math.max(0, box.y - m), width: box.width + 2 * m, height: box.height + 2 * m },
  });
}

const emptySettings = {
  id: 1,
  uid: 'quarlo-test',
  name: 'Quarlo',
  type: 'quarlocloud-search-datasource',
  access: 'proxy',
  jsonData: {},
  secureJsonFields: {},
};

test('module.js loads through define() with the shared libraries only', async () => {
  const deps = await page.evaluate(() => window.loadedDeps);
  assert.deepEqual([...deps].sort(), ['@grafana/data', '@grafana/runtime', '@grafana/ui', 'react', 'rxjs']);
  assert.deepEqual(pageErrors, []);
});

test('typing into the config editor fills jsonData and puts the secret only in secureJsonData', async () => {
  await page.evaluate((s) => window.harness.mountConfig(s), emptySettings);
  await page.getByLabel('Organisation URL').fill('https://search.example.com:8089');
  await page.getByLabel('Client ID').fill('svc-grafana');
  await page.getByLabel('Client secret').fill('s3cr3t value');
  await page.getByLabel('Query timeout (seconds)').pressSequentially('2.5');

  const options = await page.evaluate(() => window.harness.options());
  assert.deepEqual(options.jsonData, {
    quarloOrgBaseUrl: 'https://search.example.com:8089',
    clientId: 'svc-grafana',
    queryTimeoutSec: 2.5,
  });
  assert.deepEqual(options.secureJsonData, { clientSecret: 's3cr3t value' });
  assert.equal(await page.getByText('Must start with http').count(), 0);

  await page.getByLabel('Query timeout (seconds)').fill('');
  const cleared = await page.evaluate(() => window.harness.options());
  assert.equal('queryTimeoutSec' in cleared.jsonData, false);
  await page.screenshot({ path: join(SHOTS, 'config-editor.png'), fullPage: true });
});

test('a configured secret is shown as configured and can be reset', async () => {
  await page.evaluate((s) => window.harness.mountConfig({ ...s, secureJsonFields: { clientSecret: true } }), emptySettings);
  const secret = page.getByLabel('Client secret');
  assert.equal(await secret.isDisabled(), true);
  await page.getByRole('button', { name: 'Reset' }).click();
  const options = await page.evaluate(() => window.harness.options());
  assert.equal(options.secureJsonFields.clientSecret, false);
  assert.equal(await secret.isDisabled(), false);
});

test('the saved-search picker lists the ids served by the resource route', async () => {
  const before = server.resourceCalls.length;
  await page.evaluate(() => window.harness.mountQuery('quarlo-test', { refId: 'A', type: 'adhoc', query: '' }));
  await page.getByLabel('Search expression').fill('level=error\n| count by host');
  assert.equal((await page.evaluate(() => window.harness.query())).query, 'level=error\n| count by host');
  assert.equal(server.resourceCalls.length, before, 'ad-hoc mode must not load the list');
  // Leaving the text area runs the query, as Grafana's own editors do.
  await page.getByLabel('Search expression').blur();
  assert.equal(await page.evaluate(() => window.runs), 1);

  await page.getByRole('radio', { name: 'Saved search' }).check();
  await page.getByLabel('Saved search ID').click();
  const options = page.getByRole('option');
  await options.first().waitFor();
  assert.deepEqual(await options.allInnerTexts(), ['nightly-errors', 'a & b', 'login-failures']);
  assert.deepEqual(server.resourceCalls.slice(before), ['quarlo-test']);
  await page.screenshot({ path: join(SHOTS, 'saved-search-picker.png'), fullPage: true });

  const runsBefore = await page.evaluate(() => window.runs);
  await options.filter({ hasText: 'a & b' }).click();
  const query = await page.evaluate(() => window.harness.query());
  assert.equal(query.type, 'saved');
  assert.equal(query.savedSearchId, 'a & b');
  assert.equal(await page.evaluate(() => window.runs), runsBefore + 1);
});

test('the picker shows the service message when the list cannot be loaded', async () => {
  await page.evaluate(() => window.harness.mountQuery('quarlo-broken', { refId: 'B', type: 'saved', savedSearchId: '' }));
  const alert = page.getByText('failed to load saved search ids: failed to add Authorization: auth error, status=401, body=invalid client');
  await alert.waitFor();
  assert.equal(await page.getByText('Could not load the saved searches').count(), 1);
  await page.screenshot({ path: join(SHOTS, 'saved-search-error.png'), fullPage: true });
  assert.deepEqual(pageErrors, []);
});

test('the config editor tells which sign-in the URL leads to as it is typed', async () => {
  await page.evaluate((s) => window.harness.mountConfig(s), emptySettings);
  const url = page.getByLabel('Organisation URL');
  const hint = page.getByRole('status', { name: 'Sign-in' });
  assert.equal(await hint.count(), 0);

  const cases = [
    ['https://acme.prod.quarlo.cloud', /^Hosted organisation \(production\): signs in with the client id and secret as OAuth client credentials$/, 0],
    ['https://acme.prod.quarlo.cloud/', /^Self-managed service: .* at https:\/\/acme\.prod\.quarlo\.cloud\/\/api\/v1\/auth\/login\.$/, 1],
    ['https://acme.gov.quarlo.cloud', /^Hosted organisation \(government\)/, 0],
    ['http://localhost:8080', /at http:\/\/localhost:8080\/api\/v1\/auth\/login\. Local development host: certificates are not verified\.$/, 0],
  ];
  for (const [typed, text, warnings] of cases) {
    await url.fill('');
    await url.pressSequentially(typed);
    assert.match(await hint.locator('p').innerText(), text, typed);
    assert.equal(await hint.getByRole('alert').count(), warnings, typed);
  }
  await url.fill('https://acme.prod.quarlo.cloud/');
  await page.getByLabel('Client ID').fill('svc-grafana');
  assert.equal(await page.getByLabel('Message field').getAttribute('placeholder'), '_raw');
  assert.equal(await page.getByLabel('Level field').getAttribute('placeholder'), 'level');
  await page.getByLabel('Message field').fill('msg');
  const options = await page.evaluate(() => window.harness.options());
  assert.deepEqual(options.jsonData, { quarloOrgBaseUrl: 'https://acme.prod.quarlo.cloud/', clientId: 'svc-grafana', messageField: 'msg' });
  await shootEditor(join(DOCS, 'config-editor.png'));

  await url.fill('https://search.example.com?org=1');
  await page.getByText('May not hold a query').waitFor();
  assert.equal(await hint.count(), 0);
});

test('the query editor sends the Format option and shows example searches', async () => {
  await page.evaluate(() => window.harness.mountQuery('quarlo-test', { refId: 'A', type: 'adhoc', query: '' }));
  assert.equal(await page.getByRole('radio', { name: 'Table' }).isChecked(), true);
  await page.getByLabel('Search expression').fill('level=error | count by host');
  await page.getByLabel('Search expression').blur();
  const runs = await page.evaluate(() => window.runs);
  await page.getByRole('radio', { name: 'Logs' }).check();
  const query = await page.evaluate(() => window.harness.query());
  assert.deepEqual(query, { refId: 'A', type: 'adhoc', query: 'level=error | count by host', format: 'logs' });
  assert.equal(await page.evaluate(() => window.runs), runs + 1);

  await page.getByText('Example searches').click();
  const examples = page.getByRole('list', { name: 'Example searches' }).locator('code');
  assert.deepEqual(await examples.allInnerTexts(), [
    'level=error',
    'level=error host=web-1',
    'level=error | count by host',
    'level=error | stats count() by bin(_time, $__interval), host',
  ]);
  await shootEditor(join(DOCS, 'query-editor.png'));
});

test('a field-values variable runs its search through the data query path and keeps distinct values', async () => {
  await page.evaluate(() => window.harness.mountVariable('quarlo-test', { refId: 'V' }));
  await page.getByRole('radio', { name: 'Field values' }).check();
  await page.getByRole('textbox', { name: /^Search/ }).fill('level=error');
  // Nothing is handed over (so no search starts) until the box is left or Enter is pressed.
  assert.deepEqual(await page.evaluate(() => window.harness.variable()), { refId: 'V', source: 'fieldValues' });
  await page.getByRole('textbox', { name: /^Search/ }).blur();
  await page.getByRole('textbox', { name: /^Field/ }).fill('host');
  await page.getByRole('textbox', { name: /^Field/ }).press('Enter');
  assert.deepEqual(await page.evaluate(() => window.harness.variable()), {
    refId: 'V',
    source: 'fieldValues',
    query: 'level=error',
    field: 'host',
  });
  const before = server.dataQueries.length;
  assert.deepEqual(await page.evaluate(() => window.harness.variableValues()), ['web-1', 'db-2', 'cache-3']);
  const sent = server.dataQueries.slice(before);
  assert.equal(sent.length, 1);
  assert.deepEqual(sent[0].queries, [
    { refId: 'V', type: 'adhoc', query: 'level=error', format: 'table', datasource: { uid: 'quarlo-test' } },
  ]);
  await shootEditor(join(DOCS, 'variable-editor.png'));
});

test('the saved-search picker and both kinds of variable get their values from the real plugin', async () => {
  const calls = backend.calls.length;
  await page.evaluate(() => window.harness.mountQuery('quarlo-real', { refId: 'A', type: 'saved', savedSearchId: '' }));
  await page.getByLabel('Saved search ID').click();
  const options = page.getByRole('option');
  await options.first().waitFor();
  assert.deepEqual(await options.allInnerTexts(), SIM_SAVED);
  await options.filter({ hasText: 'login-failures' }).click();
  assert.equal((await page.evaluate(() => window.harness.query())).savedSearchId, 'login-failures');

  await page.evaluate(() => window.harness.mountVariable('quarlo-real', { refId: 'V' }));
  assert.equal(await page.getByRole('radio', { name: 'Saved-search IDs' }).isChecked(), true);
  assert.deepEqual(await page.evaluate(() => window.harness.variableValues()), SIM_SAVED);

  // The search runs as a data query through the plugin; the events without the member give no value.
  await page.getByRole('radio', { name: 'Field values' }).check();
  await page.getByRole('textbox', { name: /^Search/ }).fill('level=error');
  await page.getByRole('textbox', { name: /^Search/ }).press('Enter');
  await page.getByRole('textbox', { name: /^Field/ }).fill('host');
  await page.getByRole('textbox', { name: /^Field/ }).blur();
  const hosts = [...new Set(SIM_EVENTS.filter((e) => 'host' in e).map((e) => e.host))];
  assert.deepEqual(await page.evaluate(() => window.harness.variableValues()), hosts);
  assert.deepEqual(backend.calls.slice(calls), ['savedSearchIds', 'savedSearchIds', 'query V']);
});

test('annotations are declared and edited with the query editor', async () => {
  const meta = JSON.parse(await readFile(join(here, '..', '..', 'packaging', 'plugin.json'), 'utf8'));
  assert.equal(meta.annotations, true);

  const prepared = await page.evaluate(() =>
    window.harness.prepareAnnotation('quarlo-test', { name: 'Deploys', enable: true, iconColor: 'red' })
  );
  assert.deepEqual(prepared.target, { refId: 'Anno', type: 'adhoc', query: '' });
  await page.evaluate((target) => window.harness.mountQuery('quarlo-test', target), prepared.target);
  await page.getByLabel('Search expression').fill('service=deploy');
  assert.deepEqual(await page.evaluate(() => window.harness.query()), { refId: 'Anno', type: 'adhoc', query: 'service=deploy' });
  assert.deepEqual(pageErrors, []);
});

test('the query editor offers Time series and a Max events limit stored only when set', async () => {
  await page.evaluate(() => window.harness.mountQuery('quarlo-test', { refId: 'A', type: 'adhoc', query: 'level=error | count by host' }));
  const runs = await page.evaluate(() => window.runs);
  await page.getByRole('radio', { name: 'Time series' }).check();
  assert.deepEqual(await page.evaluate(() => window.harness.query()), {
    refId: 'A',
    type: 'adhoc',
    query: 'level=error | count by host',
    format: 'time_series',
  });
  assert.equal(await page.evaluate(() => window.runs), runs + 1);
  assert.equal(await page.getByRole('radio', { name: 'Time series' }).isChecked(), true);

  const max = page.getByLabel('Max events');
  await max.fill('20000');
  await max.blur();
  await page.getByText('A whole number from 1 to 10000').waitFor();
  assert.equal('maxEvents' in (await page.evaluate(() => window.harness.query())), false);
  await max.fill('250');
  await max.blur();
  assert.equal((await page.evaluate(() => window.harness.query())).maxEvents, 250);
  await shootEditor(join(DOCS, 'query-editor-time-series.png'));
  await max.fill('');
  await max.blur();
  assert.equal('maxEvents' in (await page.evaluate(() => window.harness.query())), false);
});

test('the query help shows example searches and puts a clicked one into the query', async () => {
  await page.evaluate(() => window.harness.mountHelp('quarlo-test', { refId: 'A', type: 'adhoc', query: '' }));
  const examples = page.getByRole('button', { name: /^Use the example / });
  assert.equal(await examples.count(), 4);
  await shootEditor(join(DOCS, 'query-help.png'));
  await page.getByRole('button', { name: /\$__interval/ }).click();
  assert.deepEqual(await page.evaluate(() => window.harness.query()), {
    refId: 'A',
    type: 'adhoc',
    query: 'level=error | stats count() by bin(_time, $__interval), host',
    format: 'time_series',
  });
});

test('the config editor edits data links with a URL or another data source as target', async () => {
  await page.evaluate((s) => window.harness.mountConfig({ ...s, jsonData: { clientId: 'c' } }), emptySettings);
  await page.getByRole('button', { name: 'Add data link' }).click();
  await page.getByLabel('Data link 1 field').fill('request_id');
  await page.getByLabel('Data link 1 title').fill('Request');
  await page.getByLabel('Data link 1 URL').fill('https://requests.example.com/r/${__value.raw}');
  await page.getByRole('button', { name: 'Add data link' }).click();
  await page.getByLabel('Data link 2 field').fill('trace_id');
  await page.getByLabel('Data link 2 title').fill('Open trace');
  await page.getByRole('group', { name: 'Data link 2' }).getByRole('radio', { name: 'Data source' }).check();
  await page.getByLabel('Data source picker').selectOption('traces-1');
  assert.equal(await page.getByLabel('Data link 2 query').getAttribute('placeholder'), '${__value.raw}');
  await page.mouse.move(0, 0);
  await shootEditor(join(DOCS, 'config-data-links.png'));

  let options = await page.evaluate(() => window.harness.options());
  assert.deepEqual(options.jsonData, {
    clientId: 'c',
    dataLinks: [
      { field: 'request_id', title: 'Request', url: 'https://requests.example.com/r/${__value.raw}' },
      { field: 'trace_id', title: 'Open trace', datasourceUid: 'traces-1', datasourceName: 'Traces' },
    ],
  });
  await page.getByRole('button', { name: 'Remove data link 1' }).click();
  await page.getByRole('button', { name: 'Remove data link 1' }).click();
  options = await page.evaluate(() => window.harness.options());
  assert.deepEqual(options.jsonData, { clientId: 'c' });
  assert.deepEqual(pageErrors, []);
});

test('ad-hoc filter keys and values come from the events of the real plugin', async () => {
  const before = server.dataQueries.length;
  const keys = await page.evaluate(() => window.harness.tagKeys('quarlo-real', []));
  assert.deepEqual(keys, ['host', 'level', 'message']);
  const values = await page.evaluate(() =>
    window.harness.tagValues('quarlo-real', 'host', [
      { key: 'host', operator: '=', value: 'ignored for its own values' },
      { key: 'level', operator: '=', value: 'error' },
    ])
  );
  assert.deepEqual(values, [...new Set(SIM_EVENTS.filter((e) => 'host' in e).map((e) => e.host))]);
  const sent = server.dataQueries.slice(before).map((b) => b.queries.map(({ query, format, maxEvents }) => ({ query, format, maxEvents })));
  assert.deepEqual(sent, [
    [{ query: '*', format: 'table', maxEvents: 1000 }],
    [{ query: 'level="error"', format: 'table', maxEvents: 1000 }],
  ]);
});

// Needs the backend's context support: it answers with the rows next to the given time.
test('log context reads the rows before and after a row through the real plugin', async () => {
  const anchor = SIM_EVENTS[2];
  const ms = Math.round(anchor._time * 1000);
  const row = { timeEpochMs: ms, timeEpochNs: `${ms}000000` };
  const query = { refId: 'A', type: 'adhoc', query: 'level=error', format: 'logs' };
  const before = server.dataQueries.length;
  const older = await page.evaluate(
    ([r, q]) => window.harness.logContext('quarlo-real', r, { direction: 'BACKWARD', limit: 2 }, q),
    [row, query]
  );
  const newer = await page.evaluate(
    ([r, q]) => window.harness.logContext('quarlo-real', r, { direction: 'FORWARD', limit: 1 }, q),
    [row, query]
  );
  const sent = server.dataQueries.slice(before).map((b) => b.queries[0].context);
  assert.deepEqual(sent, [
    { time: ms, timeNs: `${ms}000000`, direction: 'backward', limit: 2 },
    { time: ms, timeNs: `${ms}000000`, direction: 'forward', limit: 1 },
  ]);
  const messages = (answer) => answer.frames.flatMap((f) => f.message ?? []).sort();
  assert.deepEqual(older.errors, []);
  assert.deepEqual(messages(older), ['evicted', 'no host']);
  assert.deepEqual(messages(newer), ['deadlock']);
});

// Needs the backend's time-series format.
test('a search formatted as Time series comes back from the real plugin as series', async () => {
  const counts = [
    { _time: 1700000060, host: 'web-1', count: 3 },
    { _time: 1700000000, host: 'web-1', count: 1 },
    { _time: 1700000000, host: 'db-2', count: 2 },
  ];
  const series = await startPluginBackend({ saved: [], events: counts });
  try {
    const answer = await series.query(
      { refId: 'T', type: 'adhoc', query: 'level=error | stats count() by bin(_time, $__interval), host', format: 'time_series' },
      '1699999000000',
      '1700001000000'
    );
    assert.equal(answer.error, undefined);
    assert.ok(answer.frames.length > 0);
    for (const frame of answer.frames) {
      const time = frame.schema.fields.findIndex((f) => f.type === 'time');
      assert.ok(time >= 0, 'every frame has a time field');
      const times = frame.data.values[time];
      assert.deepEqual(times, [...times].sort((a, b) => a - b), 'oldest first');
    }
  } finally {
    await series.close();
  }
});
