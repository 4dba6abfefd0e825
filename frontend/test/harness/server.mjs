// Small loopback server for the browser test: the harness page, the built plugin
// module.js under Grafana's public path, and answers for the plugin's resource
// route and data queries: canned ones, or, for the data sources given in
// `backends`, the real plugin's. Only fixed paths are served; nothing is read
// from a request path.
import { build } from 'esbuild';
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const frontend = join(here, '..', '..');
const PLUGIN_PATH = '/public/plugins/quarlocloud-search-datasource/';

/** Resource answers by data source uid: [status, body]. */
export const DEFAULT_RESOURCES = {
  'quarlo-test': [200, JSON.stringify(['nightly-errors', 'a & b', 'login-failures'])],
  'quarlo-empty': [200, 'null'],
  'quarlo-broken': [
    502,
    JSON.stringify({ message: 'failed to load saved search ids: failed to add Authorization: auth error, status=401, body=invalid client' }),
  ],
};

/** Data-query answers by data source uid: the frames (Grafana's data-frame JSON) of every query. */
export const DEFAULT_QUERIES = {
  'quarlo-test': {
    frames: [
      {
        schema: {
          name: 'results',
          fields: [
            { name: '_time', type: 'time' },
            { name: 'host', type: 'string' },
            { name: 'level', type: 'string' },
          ],
        },
        data: {
          values: [
            [1700000003000, 1700000002000, 1700000001000, 1700000000000],
            ['web-1', 'db-2', 'web-1', 'cache-3'],
            ['error', 'error', 'warn', 'error'],
          ],
        },
      },
    ],
  },
};

async function readBody(req) {
  const chunks = [];
  for await (const chunk of req) {
    chunks.push(chunk);
  }
  return Buffer.concat(chunks).toString();
}

function send(res, status, body) {
  res.writeHead(status, { 'Content-Type': 'application/json' });
  res.end(body);
}

async function buildHarness() {
  const result = await build({
    absWorkingDir: frontend,
    entryPoints: [join(here, 'harness.tsx')],
    bundle: true,
    write: false,
    format: 'iife',
    platform: 'browser',
    target: 'es2020',
    jsx: 'transform',
    minify: true,
    define: { 'process.env.NODE_ENV': '"production"', global: 'window' },
    loader: { '.svg': 'text', '.css': 'empty', '.woff': 'empty', '.woff2': 'empty', '.ttf': 'empty', '.png': 'empty' },
    logLevel: 'error',
  });
  return result.outputFiles[0].contents;
}

export async function startServer({ resources = DEFAULT_RESOURCES, queries = DEFAULT_QUERIES, backends = {} } = {}) {
  const harness = await buildHarness();
  const page = await readFile(join(here, 'index.html'));
  const dist = join(frontend, 'dist-frontend');
  const files = {
    '/': ['text/html; charset=utf-8', page],
    '/harness.js': ['text/javascript', harness],
    [`${PLUGIN_PATH}module.js`]: ['text/javascript', await readFile(join(dist, 'module.js'))],
    [`${PLUGIN_PATH}module.js.map`]: ['application/json', await readFile(join(dist, 'module.js.map'))],
  };
  const resourceCalls = [];
  const dataQueries = [];
  const resourceRoute = /^\/api\/datasources\/uid\/([A-Za-z0-9_-]+)\/resources\/savedSearchIds$/;

  const server = createServer((req, res) => {
    const path = new URL(req.url ?? '/', 'http://127.0.0.1').pathname;
    const file = files[path];
    if (req.method === 'GET' && file) {
      res.writeHead(200, { 'Content-Type': file[0], 'Cache-Control': 'no-store' });
      res.end(file[1]);
      return;
    }
    const match = resourceRoute.exec(path);
    if (match && backends[match[1]]) {
      resourceCalls.push(match[1]);
      backends[match[1]].resource('savedSearchIds').then(
        ([status, body]) => send(res, status, body),
        (err) => send(res, 500, JSON.stringify({ message: String(err.message) }))
      );
      return;
    }
    if (match && resources[match[1]]) {
      resourceCalls.push(match[1]);
      const [status, body] = resources[match[1]];
      send(res, status, body);
      return;
    }
    if (req.method === 'POST' && path === '/api/ds/query') {
      readBody(req)
        .then(async (text) => {
          const body = JSON.parse(text);
          dataQueries.push(body);
          const results = {};
          for (const q of body.queries) {
            const uid = q.datasource.uid;
            results[q.refId] = backends[uid]
              ? await backends[uid].query(q, body.from, body.to)
              : (queries[uid] ?? { error: `no answer for data source ${uid}` });
          }
          send(res, 200, JSON.stringify({ results }));
        })
        .catch((err) => send(res, 500, JSON.stringify({ message: String(err.message) })));
      return;
    }
    res.writeHead(404, { 'Content-Type': 'text/plain' });
    res.end('not found');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/`,
    resourceCalls,
    dataQueries,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const s = await startServer();
  console.log(`serving ${s.url} (Ctrl-C ends)`);
}
