// The real plugin executable behind the harness server: resource calls and data
// queries are forwarded to it through plugin-host (which starts it as Grafana
// does), and it talks to a quarlo-sim started here. The executables come from QUARLO_BIN_DIR,
// the build folder scripts/test-frontend.sh points it at.
import { execFile, spawn } from 'node:child_process';
import { access, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

const PLUGIN = 'gpx_quarlo_search_linux_amd64';

export function binDir() {
  const dir = process.env.QUARLO_BIN_DIR;
  if (!dir) {
    throw new Error('QUARLO_BIN_DIR is not set: run scripts/test-frontend.sh, or point it at a build\'s bin folder');
  }
  return dir;
}

async function mustExist(path) {
  try {
    await access(path);
  } catch {
    throw new Error(`${path} is missing: build the targets gpx_quarlo_search, quarlo-sim and plugin-host first`);
  }
}

function startSim(bin, saved, eventsFile) {
  const sim = spawn(join(bin, 'quarlo-sim'), ['--saved', saved.join(','), '--events-file', eventsFile, '--exit-with-parent'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  return new Promise((resolve, reject) => {
    sim.once('error', reject);
    sim.once('exit', (code) => reject(new Error(`quarlo-sim ended with status ${code} before it listened`)));
    createInterface({ input: sim.stdout }).once('line', (line) => {
      const m = /^quarlo-sim listening on (http:\/\/\S+)$/.exec(line);
      if (!m) {
        reject(new Error(`quarlo-sim said ${JSON.stringify(line)}`));
        return;
      }
      sim.removeAllListeners('exit');
      resolve({ process: sim, url: m[1] });
    });
  });
}

/** plugin-host's text for one resource call -> [status, body]. */
export function parseResourceOutput(text) {
  const status = /^status: (\d+)$/m.exec(text);
  const body = /^body \((\d+) bytes\):\n/m.exec(text);
  if (!status || !body) {
    throw new Error(`plugin-host gave no resource answer:\n${text}`);
  }
  const rest = text.slice(body.index + body[0].length).split('\n');
  const lines = [];
  for (const line of rest) {
    if (!line.startsWith('  ')) {
      break;
    }
    lines.push(line.slice(2));
  }
  return [Number(status[1]), Buffer.from(lines.join('\n')).subarray(0, Number(body[1])).toString()];
}

/** plugin-host's text for one query (run with --frames-json) -> {frames, error}. */
export function parseQueryOutput(text, refId) {
  const lines = text.split('\n');
  const head = lines.findIndex((l) => l.startsWith(`refId ${refId}: status `));
  if (head < 0) {
    throw new Error(`plugin-host gave no answer for ${refId}:\n${text}`);
  }
  const result = { frames: [] };
  for (const line of lines.slice(head + 1)) {
    if (!line.startsWith('  ')) {
      break;
    }
    if (line.startsWith('  frame-json ')) {
      result.frames.push(JSON.parse(line.slice('  frame-json '.length)));
    } else if (line.startsWith('  error: ')) {
      result.error = line.slice('  error: '.length);
    }
  }
  return result;
}

/**
 * Starts quarlo-sim with the given saved-search ids and events; `resource(path)`
 * runs one resource call on the plugin configured for it and answers [status,
 * body], `query(q, from, to)` one data query and answers {frames, error}.
 */
export async function startPluginBackend({ saved, events }) {
  const bin = binDir();
  for (const name of [PLUGIN, 'quarlo-sim', 'plugin-host']) {
    await mustExist(join(bin, name));
  }
  const dir = await mkdtemp(join(tmpdir(), 'quarlo-events-'));
  const eventsFile = join(dir, 'events.ndjson');
  await writeFile(eventsFile, events.map((e) => JSON.stringify(e) + '\n').join(''));
  const sim = await startSim(bin, saved, eventsFile);
  const settings = JSON.stringify({ quarloOrgBaseUrl: sim.url, clientId: 'sim-client' });
  const calls = [];
  const run = (call) =>
    new Promise((resolve, reject) => {
      const args = ['--plugin', join(bin, PLUGIN), '--settings', settings, '--secure', JSON.stringify({ clientSecret: 'sim-secret' }),
        ...call, '--log-level', 'warn'];
      execFile(join(bin, 'plugin-host'), args, { timeout: 30000, maxBuffer: 64 << 20 }, (err, stdout, stderr) =>
        err ? reject(new Error(`plugin-host failed: ${err.message}\n${stderr}`)) : resolve(stdout)
      );
    });
  return {
    calls,
    async resource(path) {
      calls.push(path);
      return parseResourceOutput(await run(['--resource', path]));
    },
    async query({ refId, datasource: _datasource, ...document }, from, to) {
      calls.push(`query ${refId}`);
      const text = await run(['--query', JSON.stringify(document), '--ref-id', refId, '--from', from, '--to', to, '--frames-json']);
      return parseQueryOutput(text, refId);
    },
    async close() {
      await rm(dir, { recursive: true, force: true });
      if (sim.process.exitCode !== null || sim.process.signalCode !== null) {
        return Promise.resolve();
      }
      sim.process.kill('SIGTERM');
      return new Promise((resolve) => sim.process.once('exit', resolve));
    },
  };
}
