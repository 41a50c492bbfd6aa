// The page environment's DOM library as one file. Each test file starts in a fresh worker, and
// loading the library's six hundred modules one by one cost each worker more than half a second;
// one bundled module of the same code loads in a third of that.
import { existsSync, mkdirSync, readFileSync, renameSync, rmSync } from 'node:fs';
import { builtinModules } from 'node:module';
import { dirname, resolve } from 'node:path';

const modules = resolve(import.meta.dirname, '../../node_modules');

function libraryVersion(): string {
  return (JSON.parse(readFileSync(resolve(modules, 'happy-dom/package.json'), 'utf8')) as { version: string }).version;
}

/** Where the bundle of the installed version lives (inside node_modules, so its own packages resolve). */
export function pageBundlePath(): string {
  return resolve(modules, '.cache/page-env/happy-dom-' + libraryVersion() + '.mjs');
}

/** Bundles the library once per installed version; the file appears whole or not at all. */
export async function ensurePageBundle(): Promise<string> {
  const file = pageBundlePath();
  if (existsSync(file)) return file;
  mkdirSync(dirname(file), { recursive: true });
  const partial = file + '.' + process.pid + '.partial';
  const { rolldown } = await import('rolldown');
  const nodeModules = [...builtinModules, ...builtinModules.map((m) => 'node:' + m)];
  // Its own dependencies stay outside: only the library's files are joined.
  const build = await rolldown({ input: resolve(modules, 'happy-dom/lib/index.js'), platform: 'node', external: [...nodeModules, /^[^./]/], logLevel: 'warn' });
  try {
    await build.write({ file: partial, format: 'esm' });
    renameSync(partial, file);
  } finally {
    await build.close();
    rmSync(partial, { force: true });
  }
  return file;
}
