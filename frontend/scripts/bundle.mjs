// Bundles src/module.ts into dist-frontend/module.js as an AMD module, the form
// Grafana's plugin loader expects: define([...shared deps], factory). The shared
// libraries are provided by Grafana at run time and stay outside the bundle.
import { build } from 'esbuild';
import { mkdir, rm } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const outdir = join(root, 'dist-frontend');

export const EXTERNALS = ['react', 'react-dom', '@grafana/data', '@grafana/ui', '@grafana/runtime', '@emotion/css', 'rxjs'];

// esbuild has no AMD output; a CommonJS bundle inside a define() factory is one.
// The factory hands each dependency to the bundle's require() and returns its exports.
function amdWrapper(deps) {
  const list = JSON.stringify(deps);
  const banner =
    `define(${list}, function () {\n` +
    `var __amdDeps = arguments, __amdNames = ${list};\n` +
    `var require = function (name) {\n` +
    `  var i = __amdNames.indexOf(name);\n` +
    `  if (i < 0) { throw new Error('module.js: unknown dependency ' + name); }\n` +
    `  return __amdDeps[i];\n` +
    `};\n` +
    `var module = { exports: {} }, exports = module.exports;`;
  return { banner: { js: banner }, footer: { js: 'return module.exports;\n});' } };
}

const common = {
  absWorkingDir: root,
  entryPoints: ['src/module.ts'],
  bundle: true,
  format: 'cjs',
  platform: 'browser',
  target: 'es2020',
  jsx: 'transform',
  external: EXTERNALS,
  legalComments: 'none',
  logLevel: 'warning',
};

export async function bundle({ minify = true } = {}) {
  // First pass only learns which shared libraries the code really imports,
  // so define() asks the loader for exactly those.
  const probe = await build({ ...common, write: false, metafile: true, outfile: 'probe.js' });
  const imported = [
    ...new Set(
      Object.values(probe.metafile.outputs).flatMap((o) => o.imports.filter((i) => i.external).map((i) => i.path))
    ),
  ];
  for (const name of imported) {
    if (!EXTERNALS.includes(name)) {
      throw new Error(`bundle imports ${name}, which Grafana does not provide`);
    }
  }
  const deps = EXTERNALS.filter((name) => imported.includes(name));

  await rm(outdir, { recursive: true, force: true });
  await mkdir(outdir, { recursive: true });
  await build({
    ...common,
    ...amdWrapper(deps),
    outfile: join(outdir, 'module.js'),
    minify,
    sourcemap: true,
    sourcesContent: true,
  });
  return join(outdir, 'module.js');
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const file = await bundle();
  console.log(`wrote ${file}`);
}
