// Under test, a module that globs many files as addresses (the flag pictures: about 270) would make
// every test file that imports it fetch one tiny module per picture, one after another. This writes
// the addresses into the globbing module instead: the same strings, taken from the transform the
// test server runs and caches for each picture anyway. The page's own build does not use it.
import type { DevEnvironment, Plugin } from 'vite';

// What the glob expansion puts in front of a module for each eager `?url` match.
const EAGER_URL_IMPORT = /import \{ default as (__vite_glob_\d+_\d+) \} from ("[^"\n]+\?url[^"\n]*");?/g;
const DEFAULT_STRING = /^export default ("(?:[^"\\\n]|\\.)*");?\s*(?:\/\/# sourceMappingURL=\S*\s*)?$/;

/** The address one `?url` module exports, as the test server serves it; undefined when it is not that plain form. */
async function urlOf(env: DevEnvironment, id: string | undefined): Promise<string | undefined> {
  if (!id) return undefined;
  const done = await env.transformRequest(id);
  const m = done?.code.trim().match(DEFAULT_STRING);
  if (!m) return undefined;
  const url: unknown = JSON.parse(m[1]!);
  return typeof url === 'string' ? url : undefined;
}

export function urlGlobsInline(): Plugin {
  return {
    name: 'wrenlo-test-url-globs-inline',
    apply: 'serve',
    enforce: 'post',
    async transform(code, importer) {
      if (!code.includes('__vite_glob_')) return;
      const imports = [...code.matchAll(EAGER_URL_IMPORT)];
      if (imports.length === 0) return;
      const env = this.environment as DevEnvironment;
      if (typeof env.transformRequest !== 'function') return;
      const urls = await Promise.all(
        imports.map(async (m) => urlOf(env, (await this.resolve(JSON.parse(m[2]!) as string, importer))?.id)),
      );
      // Any module of another form keeps every import as it was.
      if (urls.some((u) => u === undefined)) return;
      let i = 0;
      const out = code.replace(EAGER_URL_IMPORT, (_all, name: string) => 'const ' + name + ' = ' + JSON.stringify(urls[i++]) + ';');
      // Only the expansion's own first line changes: the original lines keep their places.
      return { code: out, map: null };
    },
  };
}
