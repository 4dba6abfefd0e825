// Mounts the built editors in Debian's Chromium against the loopback harness
// server. Grafana's runtime is a stub there (test/harness/runtime-stub.ts) and the
// saved-search ids come from the server's canned resource answers, not a backend.
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { chromium } from 'playwright-core';

import { startServer } from './harness/server.mjs';

// Screenshots land here for a person to look at; nothing compares them.
const SHOTS = join(dirname(fileURLToPath(import.meta.url)), '..', 'test-output');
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
let profile;
let context;
let page;
const pageErrors = [];

before(async () => {
  await mkdir(SHOTS, { recursive: true });
  server = await startServer();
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
  if (profile) {
    await rm(profile, { recursive: true, force: true });
  }
});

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
  assert.deepEqual([...deps].sort(), ['@grafana/data', '@grafana/runtime', '@grafana/ui', 'react']);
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
