// What the page's end-to-end scripts share: the checks' record, waiting, and the program started
// with private HOME and XDG folders on a free port, no display, its page address read from stdout.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const BROWSER = process.env.WRENLO_CHROMIUM ?? '/usr/bin/chromium';
export const failures = [];

export function check(ok, what) {
  console.log((ok ? 'ok   ' : 'FAIL ') + what);
  if (!ok) failures.push(what);
}

export async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on('error', reject);
  });
}

export async function waitFor(what, fn, timeoutMs = 90_000, everyMs = 100) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    try {
      last = await fn();
      if (last) return last;
    } catch (err) {
      last = err;
    }
    await new Promise((r) => setTimeout(r, everyMs));
  }
  throw new Error('timed out waiting for ' + what + (last ? ' (last: ' + last + ')' : ''));
}

export function findFile(dir, name) {
  for (const entry of readdirSync(dir)) {
    const p = join(dir, entry);
    const st = statSync(p);
    if (st.isDirectory()) {
      const found = findFile(p, name);
      if (found) return found;
    } else if (entry === name) return p;
  }
  return null;
}

/**
 * Starts the program with private folders on a free port; `page()` waits for its address.
 * `prepare(root)` may fill the folders before the start; `launch(root, exe, args)` may run the
 * program through another command (the figures' home folder).
 */
export async function startWrenlo(exe, args, extraEnv = {}, prepare = () => undefined, launch = (_root, e, a) => [e, a]) {
  const root = mkdtempSync(join(tmpdir(), 'wrenlo-e2e-'));
  const dirs = { HOME: 'home', XDG_CONFIG_HOME: 'config', XDG_DATA_HOME: 'data', XDG_CACHE_HOME: 'cache', XDG_STATE_HOME: 'state', XDG_RUNTIME_DIR: 'run' };
  const env = { ...process.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  for (const [k, sub] of Object.entries(dirs)) {
    env[k] = join(root, sub);
    mkdirSync(env[k], { recursive: true, mode: 0o700 });
  }
  prepare(root);
  const port = await freePort();
  Object.assign(env, { WRENLO_DEV: '1', WRENLO_PORT: String(port) }, extraEnv);
  const proc = spawn(...launch(root, exe, args), { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const run = { root, port, proc, stdout: '', stderr: '', exited: null };
  proc.stdout.on('data', (d) => (run.stdout += d));
  proc.stderr.on('data', (d) => (run.stderr += d));
  proc.on('exit', (code, signal) => (run.exited = { code, signal }));
  run.address = () =>
    waitFor(
      'the page address on stdout',
      () => {
        if (run.exited) throw new Error('wrenlo exited early: ' + JSON.stringify(run.exited) + '\n' + run.stderr.slice(-2000));
        const m = /http:\/\/127\.0\.0\.1:\d+\/app\/#launch=\S+/.exec(run.stdout);
        return m && m[0];
      },
      60_000,
    );
  /** An API request with the program's token; the parsed answer and its status. */
  run.api = async (path, body, method = body === undefined ? 'GET' : 'POST') => {
    const token = readFileSync(findFile(root, 'local-api-token') ?? '/nonexistent', 'utf8').trim();
    const res = await fetch('http://127.0.0.1:' + port + path, {
      method,
      headers: { Authorization: 'Bearer ' + token, ...(body === undefined ? {} : { 'Content-Type': 'application/json' }) },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return { status: res.status, json: await res.json().catch(() => null) };
  };
  run.stop = async () => {
    if (!run.exited) {
      proc.kill('SIGTERM');
      await waitFor('wrenlo to stop', () => run.exited, 20_000).catch(() => proc.kill('SIGKILL'));
    }
    rmSync(root, { recursive: true, force: true });
  };
  return run;
}

/** The buttons and fields on screen drawn with the browser's own light grey. */
export function greyControls(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('button, input')]
      .filter((el) => el.getClientRects().length > 0 && getComputedStyle(el).backgroundColor === 'rgb(239, 239, 239)')
      .map((el) => el.outerHTML.slice(0, 80)),
  );
}

/** The box of the element lies inside a window of that size. */
export async function insideWindow(locator, width, height) {
  const box = await locator.boundingBox();
  return !!box && box.x >= 0 && box.y >= 0 && box.x + box.width <= width && box.y + box.height <= height ? box : null;
}

/** Writes stand-ins of the required model files, so the program starts on its full window. */
export function standInModels(root) {
  const models = join(root, 'home', 'Pictures', 'Wrenlo', 'models');
  mkdirSync(models, { recursive: true });
  for (const name of ['c1d9a4.usearch', 'f30b72.usearch', '01ef96.pak', 'BioCLIP2ImageEncoder_fp16.onnx', 'd4a1f8.onnx', '9c4e27.onnx'])
    writeFileSync(join(models, name), 'stand-in');
  mkdirSync(join(root, 'home', 'Pictures', 'Pond'), { recursive: true });
}

// Playwright's own list of features to turn off (its 1.66 defaults), which a second
// --disable-features would replace, and the browser's own omnibox pop-up: a page of its own the
// headless browser renders in a renderer of its own at every start, about 1.5 CPU-s per browser.
const DISABLED_FEATURES = [
  'AvoidUnnecessaryBeforeUnloadCheckSync', 'DestroyProfileOnBrowserClose', 'HttpsUpgrades', 'HttpsFirstBalancedModeAutoEnable',
  'LensOverlay', 'MediaRouter', 'PaintHolding', 'SuppressFullscreenFromUnfocusedView', 'ThirdPartyStoragePartitioning',
  'AvoidCorsURLLoaderRestartOnRedirect', 'TcpPortRandomizationWin', 'OptimizationHints', 'NetworkTimeServiceQuerying', 'AimEnabled',
  'PreconnectToSearch', 'msForceBrowserSignIn', 'msEdgeUpdateLaunchServicesPreferredVersion',
  'WebUIOmniboxPopup', 'WebUIOmniboxFullPopup', 'WebUIOmniboxAimPopup',
];

/** The headless browser the scripts share, with the switches that spare it work no check needs. */
export function launchBrowser(chromium, options = {}) {
  return chromium.launch({ executablePath: BROWSER, headless: true, ...options, args: ['--disable-features=' + DISABLED_FEATURES.join(','), ...(options.args ?? [])] });
}

/** The browser and a 1280 × 800 page not yet on the program, whose page errors go to `errors`; the address to open. */
export async function newPage(chromium, run, errors) {
  // The browser starts while the program does.
  const launching = launchBrowser(chromium);
  const url = await run.address();
  const browser = await launching;
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  page.on('pageerror', (e) => errors.push(e.message));
  return { browser, page, url };
}

/** A 1280 × 800 page on the program, its page errors logged under `name`, once the sidebar shows. */
export async function openPage(chromium, run, name, before = () => undefined, pageOptions = {}) {
  // The browser starts while the program does.
  const launching = launchBrowser(chromium);
  const url = await run.address().catch(async (err) => {
    await (await launching.catch(() => null))?.close().catch(() => undefined);
    throw err;
  });
  const browser = await launching;
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 }, ...pageOptions });
  page.on('pageerror', (err) => console.log('page error (' + name + ' run): ' + err.message));
  before(page);
  await page.goto(url);
  await waitFor('the sidebar', () => page.locator('.sidebar').count());
  return { browser, page };
}

/** Fails the script when a check failed, with the program's last lines. */
export function throwOnFailures(run) {
  if (!failures.length) return;
  console.log('\nwrenlo stderr (last lines):\n' + run.stderr.split('\n').slice(-30).join('\n'));
  throw new Error(failures.length + ' check(s) failed');
}

/** Runs a script's main and exits with its outcome. */
export function runScript(main) {
  main().then(
    () => process.exit(0),
    (err) => {
      console.error(err instanceof Error ? err.message : err);
      process.exit(1);
    },
  );
}

/**
 * A loopback HTTPS server with a certificate of its own (the page's browser ignores certificate
 * errors) answering `routes` ({path: [content type, body]}) to any origin.
 */
export async function fakeHttps(routes) {
  const { createServer: createHttps } = await import('node:https');
  const dir = mkdtempSync(join(tmpdir(), 'wrenlo-https-'));
  const { execFileSync } = await import('node:child_process');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', join(dir, 'key.pem'), '-out', join(dir, 'cert.pem'), '-days', '1', '-subj', '/CN=127.0.0.1'], { stdio: 'ignore' });
  const server = createHttps({ key: readFileSync(join(dir, 'key.pem')), cert: readFileSync(join(dir, 'cert.pem')) }, (req, res) => {
    const found = routes[new URL(req.url, 'https://127.0.0.1').pathname];
    res.writeHead(found ? 200 : 404, { 'content-type': found ? found[0] : 'text/plain', 'access-control-allow-origin': '*' });
    res.end(found ? found[1] : 'not found');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: (path) => 'https://127.0.0.1:' + server.address().port + path,
    close: () => new Promise((resolve) => server.close(() => (rmSync(dir, { recursive: true, force: true }), resolve()))),
  };
}
