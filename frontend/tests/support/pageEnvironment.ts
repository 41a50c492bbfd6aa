// The page environment of the screen tests: the same DOM library and set-up as vitest's own
// "happy-dom" environment, loaded from the bundle the global set-up made (the library itself when
// there is none). Every test file still gets its own window in its own worker.
import type { Environment } from 'vitest/environments';
import { populateGlobal } from 'vitest/environments';
import { existsSync } from 'node:fs';
import { pathToFileURL } from 'node:url';
import { pageBundlePath } from './pageBundle';

type Library = typeof import('happy-dom');

async function loadLibrary(): Promise<Library> {
  const bundle = pageBundlePath();
  if (existsSync(bundle)) return (await import(/* @vite-ignore */ pathToFileURL(bundle).href)) as Library;
  return import('happy-dom');
}

export default <Environment>{
  name: 'page',
  viteEnvironment: 'client',
  async setup(global, options) {
    const happyDOM = (options.happyDOM ?? {}) as Record<string, unknown> & { url?: string; settings?: object };
    const { Window, GlobalWindow } = await loadLibrary();
    const win = new (GlobalWindow || Window)({
      ...happyDOM,
      console: console && global.console ? global.console : undefined,
      url: happyDOM.url || 'http://localhost:3000',
      settings: { ...happyDOM.settings, disableErrorCapturing: true },
    });
    const { keys, originals } = populateGlobal(global, win, {
      bindFunctions: true,
      additionalKeys: ['Request', 'Response', 'MessagePort', 'fetch', 'Headers', 'AbortController', 'AbortSignal', 'URL', 'URLSearchParams', 'FormData'],
    });
    return {
      async teardown(global) {
        if (win.close && win.happyDOM.abort) {
          await win.happyDOM.abort();
          win.close();
        } else win.happyDOM.cancelAsync();
        keys.forEach((key) => delete global[key]);
        originals.forEach((v, k) => (global[k] = v));
      },
    };
  },
};
