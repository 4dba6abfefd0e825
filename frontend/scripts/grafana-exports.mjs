// Records the names that @grafana/data, @grafana/ui and @grafana/runtime export at
// run time in the newest release of each Grafana line the plugin claims to run on,
// into test/grafana-exports.json. The amd-load test checks every name the plugin
// imports against it, so a bundle that would fail to load on an older Grafana is
// caught here. Run it again when plugin.json's grafanaDependency or LINES changes:
//   node scripts/grafana-exports.mjs
// It fetches the packages' tarballs with `npm pack` (no dependencies, no scripts).
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const LINES = ['10.4', '11.6', '12.4', '13.1'];
export const PACKAGES = ['@grafana/data', '@grafana/ui', '@grafana/runtime'];

/** Names an ES module's `export { a, b as c }` statements give; `export *` is refused. */
export function exportedNames(source) {
  if (/^export \*/m.test(source)) {
    throw new Error('export * cannot be listed without following the module');
  }
  const names = new Set();
  for (const block of source.matchAll(/^export \{([^}]*)\}/gm)) {
    for (const part of block[1].split(',')) {
      const words = part.trim().split(/\s+as\s+/);
      const name = words[words.length - 1].trim();
      if (name !== '' && !name.startsWith('type ')) {
        names.add(name);
      }
    }
  }
  for (const m of source.matchAll(/^export (?:const|let|var|function|class) ([A-Za-z_$][\w$]*)/gm)) {
    names.add(m[1]);
  }
  return [...names].sort();
}

function packedIndex(dir, packageAtVersion) {
  const file = execFileSync('npm', ['pack', packageAtVersion, '--silent', '--pack-destination', dir], { encoding: 'utf8' }).trim().split('\n').pop();
  const version = /-(\d+\.\d+\.\d+)\.tgz$/.exec(file)[1];
  const listing = execFileSync('tar', ['tzf', join(dir, file)], { encoding: 'utf8', maxBuffer: 64 << 20 }).split('\n');
  const index = listing.find((p) => /^package\/dist\/esm\/index\.m?js$/.test(p));
  if (!index) {
    throw new Error(`${packageAtVersion}: no dist/esm/index.js in the package`);
  }
  const source = execFileSync('tar', ['xzf', join(dir, file), '-O', index], { encoding: 'utf8', maxBuffer: 64 << 20 });
  return { version, names: exportedNames(source) };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const dir = mkdtempSync(join(tmpdir(), 'grafana-exports-'));
  try {
    const out = {};
    for (const line of LINES) {
      out[line] = {};
      for (const pkg of PACKAGES) {
        out[line][pkg] = packedIndex(dir, `${pkg}@${line}`);
        for (const f of readdirSync(dir)) {
          rmSync(join(dir, f));
        }
      }
    }
    const target = join(dirname(fileURLToPath(import.meta.url)), '..', 'test', 'grafana-exports.json');
    writeFileSync(target, JSON.stringify(out, null, 1) + '\n');
    console.log(`wrote ${target}`);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
