// End-to-end check of the page against the real program: node e2e/run.mjs <path to wrenlo>.
// Starts the program with private HOME and XDG folders on a free port, no display, reads the
// page's address from its stdout and drives the system's Chromium headless.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const BROWSER = process.env.WRENLO_CHROMIUM ?? '/usr/bin/chromium';
const DEEP_LINK = 'wrenlo://open?ids=A,B&focus=B';
const failures = [];

function check(ok, what) {
  console.log((ok ? 'ok   ' : 'FAIL ') + what);
  if (!ok) failures.push(what);
}

async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on('error', reject);
  });
}

async function waitFor(what, fn, timeoutMs = 90_000) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    try {
      last = await fn();
      if (last) return last;
    } catch (err) {
      last = err;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('timed out waiting for ' + what + (last ? ' (last: ' + last + ')' : ''));
}

function findFile(dir, name) {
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

/** Starts the program with private folders on a free port; `page()` waits for its address. */
async function startWrenlo(exe, args, extraEnv = {}) {
  const root = mkdtempSync(join(tmpdir(), 'wrenlo-e2e-'));
  const dirs = { HOME: 'home', XDG_CONFIG_HOME: 'config', XDG_DATA_HOME: 'data', XDG_CACHE_HOME: 'cache', XDG_STATE_HOME: 'state', XDG_RUNTIME_DIR: 'run' };
  const env = { ...process.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  for (const [k, sub] of Object.entries(dirs)) {
    env[k] = join(root, sub);
    mkdirSync(env[k], { recursive: true, mode: 0o700 });
  }
  const port = await freePort();
  Object.assign(env, { WRENLO_DEV: '1', WRENLO_PORT: String(port) }, extraEnv);
  const proc = spawn(exe, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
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
  run.stop = async () => {
    if (!run.exited) {
      proc.kill('SIGTERM');
      await waitFor('wrenlo to stop', () => run.exited, 20_000).catch(() => proc.kill('SIGKILL'));
    }
    rmSync(root, { recursive: true, force: true });
  };
  return run;
}

async function main() {
  const exe = process.argv[2];
  if (!exe) throw new Error('usage: node e2e/run.mjs <path to wrenlo>');
  // The browser starts first: the program sends a link given at its start after a fixed delay,
  // which the page must be open to receive.
  const browser = await chromium.launch({ executablePath: BROWSER, headless: true });
  const context = await browser.newContext();
  const run = await startWrenlo(exe, [DEEP_LINK]);
  const { root, port } = run;
  try {
    const url = await run.address();
    check(url.startsWith('http://127.0.0.1:' + port + '/'), 'the address names the chosen port');
    const origin = 'http://127.0.0.1:' + port;

    const apiRequests = [];
    context.on('request', (req) => {
      const u = new URL(req.url());
      if (u.origin !== origin) return;
      if (u.pathname.startsWith('/app/') || u.pathname === '/shell/port-init.js' || u.pathname === '/shell/session') return;
      apiRequests.push({ path: u.pathname, auth: req.headers()['authorization'] ?? null });
    });
    const page = await context.newPage();
    page.on('pageerror', (err) => console.log('page error: ' + err.message));
    await page.goto(url);

    await waitFor('the title bar', () => page.locator('.titlebar').count());
    check(!page.url().includes('launch='), 'the launch code left the address');

    const opened = await waitFor('the open request in the address', () => {
      const u = page.url();
      return u.includes('idn=1') && u.includes('ctx=c1') && u.includes('ctxf=B') ? u : null;
    });
    check(true, 'the address gained idn=1, ctx=c1, ctxf=B: ' + opened.slice(opened.indexOf('#')));
    const sets = await page.evaluate(() => sessionStorage.getItem('wrenlo-photo-ctx'));
    const parsed = JSON.parse(sets ?? '[]');
    const c1 = parsed.find(([k]) => k === 'c1');
    check(!!c1 && JSON.stringify(c1[1].lrIds) === '["A","B"]', 'set c1 holds A and B');

    const fileToken = readFileSync(findFile(root, 'local-api-token') ?? '/nonexistent', 'utf8').trim();
    const sessionToken = await page.evaluate(() => sessionStorage.getItem('wrenlo-shell-token'));
    check(!!sessionToken, 'the session token is kept in session storage');
    const invoked = await page.evaluate(async (token) => {
      const res = await fetch('/shell/invoke', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + token },
        body: JSON.stringify({ cmd: 'local_api_token', args: {}, window: 'main' }),
      });
      return res.json();
    }, sessionToken);
    check(invoked.ok === true && invoked.value === fileToken, 'invoke("local_api_token") answers the token');

    await waitFor('requests to the API', () => apiRequests.some((r) => r.path === '/heartbeat'));
    const bare = apiRequests.filter((r) => r.auth !== 'Bearer ' + fileToken);
    check(bare.length === 0, 'every API request carries the token' + (bare.length ? ': ' + JSON.stringify(bare.slice(0, 5)) : ''));

    await page.goBack();
    await waitFor('the previous address after Back', () => !page.url().includes('idn=1'));
    check(page.url().endsWith('#/home'), 'Back restores the previous address: ' + page.url().slice(page.url().indexOf('#')));

    apiRequests.length = 0;
    await page.reload();
    await waitFor('the title bar after a reload', () => page.locator('.titlebar').count());
    check((await page.locator('.relaunch').count()) === 0, 'a reload keeps the session');
    await waitFor('requests after the reload', () => apiRequests.some((r) => r.path === '/heartbeat'));
    const afterReload = await page.evaluate(async () => {
      const token = sessionStorage.getItem('wrenlo-shell-token');
      const res = await fetch('/shell/invoke', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + token },
        body: JSON.stringify({ cmd: 'local_api_token', args: {}, window: 'main' }),
      });
      return res.status;
    });
    check(afterReload === 200 && apiRequests.every((r) => r.auth === 'Bearer ' + fileToken), 'after the reload requests still carry the token');

    const tab = await context.newPage();
    await tab.goto(origin + '/app/');
    await waitFor('the notice in a new tab', () => tab.locator('.relaunch').count());
    check(true, 'a new tab without a code shows the notice');
  } finally {
    if (browser) await browser.close().catch(() => undefined);
    await run.stop();
  }
  if (failures.length) {
    console.log('\nwrenlo stderr (last lines):\n' + run.stderr.split('\n').slice(-30).join('\n'));
    throw new Error(failures.length + ' check(s) failed');
  }
}

/**
 * First run with fresh folders and a resource service that does not answer: the setup screen
 * alone, then a download that fails with its error and "Retry".
 */
async function setupScreen(exe) {
  const run = await startWrenlo(exe, [], { WRENLO_RESOURCE_SERVICE: 'http://127.0.0.1:' + (await freePort()) + '/' });
  let browser;
  try {
    const url = await run.address();
    browser = await chromium.launch({ executablePath: BROWSER, headless: true });
    const page = await browser.newPage();
    page.on('pageerror', (err) => console.log('page error (setup run): ' + err.message));
    await page.goto(url);
    await waitFor('the setup screen', () => page.locator('.setup-screen h1').count());
    check((await page.locator('.setup-screen h1').textContent()) === 'Setting up Wrenlo', 'a fresh start shows "Setting up Wrenlo"');
    check((await page.locator('.titlebar').count()) === 1 && (await page.locator('.sidebar').count()) === 0, 'only the title bar and the setup screen are shown');
    const start = page.getByRole('button', { name: 'Download models' });
    await waitFor('the enabled start button', () => start.isEnabled());
    await start.click();
    const error = await waitFor('the download error', async () => {
      const text = (await page.locator('.setup-error').count()) ? await page.locator('.setup-error p').textContent() : null;
      return text && text.startsWith('Something went wrong: ') ? text : null;
    }, 60_000);
    check(true, 'the failed download says ' + JSON.stringify(error));
    check((await page.getByRole('button', { name: 'Retry' }).count()) === 1, 'the error offers "Retry"');
  } finally {
    if (browser) await browser.close().catch(() => undefined);
    await run.stop();
  }
}

main()
  .then(async () => {
    await setupScreen(process.argv[2]);
    if (failures.length) throw new Error(failures.length + ' check(s) failed');
  })
  .then(
    () => process.exit(0),
    (err) => {
      console.error(err instanceof Error ? err.message : err);
      process.exit(1);
    },
  );
