// Drives one run of kvd27's web preview in Debian's chromium: starts the
// run, opens the address it prints, checks the pages and the navigation,
// then answers MODE: "imprimir", "cerrar", or "tab" (closes the tab).
// Prints one JSON line {exit, stdout, stderr} and exits 1 when a check of
// the page failed.
//
// node drive.mjs MODE KVD27 DB CUPS_SERVER PRINTER CWD EXPECTED_PAGES
import { chromium } from 'playwright-core';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const [mode, kvd27, db, cupsServer, printer, cwd, expectedText] = process.argv.slice(2);
const expected = Number(expectedText);
const problems = [];
function check(ok, what) { if (!ok) problems.push(what); }

function onPath(name) {
  for (const dir of (process.env.PATH || '').split(':')) {
    if (!dir) continue;
    const p = path.join(dir, name);
    try { fs.accessSync(p, fs.constants.X_OK); return p; } catch { /* next */ }
  }
  return null;
}

const env = { ...process.env, CUPS_SERVER: cupsServer };
delete env.DISPLAY;  // no desktop: the run must not open a browser of its own
delete env.WAYLAND_DISPLAY;
const run = spawn(kvd27, ['run', '--db', db, '--date', '2026-11-30', '--destination', 'Impresora',
                          '--printer', printer, '--copies', '2', '--preview', 'web', 'GLOBAL'],
                  { cwd, env, stdio: ['ignore', 'pipe', 'pipe'] });
let out = '', err = '';
run.stdout.on('data', (d) => { out += d; });
const exited = new Promise((resolve) => run.on('exit', (code) => resolve(code)));
const address = await new Promise((resolve, reject) => {
  run.stderr.on('data', (d) => {
    err += d;
    const m = /kvd27: vista previa en (http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}\/)/.exec(err);
    if (m) resolve(m[1]);
  });
  exited.then((code) => reject(new Error('the run ended (' + code + ') before its address:\n' + err)));
});

const userDir = fs.mkdtempSync(path.join(os.tmpdir(), 'kvd27-chromium-'));
const context = await chromium.launchPersistentContext(userDir, {
  executablePath: onPath('chromium'),
  headless: true,
  viewport: { width: 1280, height: 800 },
  args: ['--disable-gpu', '--disable-background-networking', '--no-first-run',
         '--disable-component-update', '--disable-sync', '--disable-quic'],
});
try {
  const page = context.pages()[0] ?? await context.newPage();
  await page.goto(address);
  const shown = async () => page.evaluate(() => {
    const imgs = [...document.querySelectorAll('#grid img')];
    const view = document.getElementById('view');
    return {
      pages: imgs.map((i) => Number(i.dataset.page)),
      loaded: imgs.every((i) => i.complete && i.naturalWidth > 0 && i.naturalHeight > 0),
      width: imgs.length ? imgs[0].getBoundingClientRect().width : 0,
      height: imgs.length ? imgs[0].getBoundingClientRect().height : 0,
      viewWidth: view.clientWidth, viewHeight: view.clientHeight,
      counter: document.getElementById('counter').textContent,
    };
  });
  const waitLoaded = () => page.waitForFunction(() => {
    const i = document.querySelector('#grid img');
    return i && i.complete && i.naturalWidth > 0;
  });

  await waitLoaded();
  let s = await shown();
  check(s.pages.length === 1 && s.pages[0] === 1, 'opens on page 1 alone: ' + JSON.stringify(s.pages));
  check(s.loaded, 'page 1 image loaded');
  check(s.counter === '1 / ' + expected, 'counter "' + s.counter + '" is 1 / ' + expected);
  // Fitted (zoom 0): the page lies inside the window and fills it one way.
  check(s.width <= s.viewWidth && s.height <= s.viewHeight, 'page fits the window');
  check(s.width >= s.viewWidth - 40 || s.height >= s.viewHeight - 40, 'page fills the window');
  check(await page.locator('#thumbs button').count() === expected, 'one thumbnail per page');
  check(await page.locator('#zoom').isVisible(), 'zoom control shown');
  // The page's own origin without the token is refused.
  const bare = await page.evaluate(() => fetch('/page/1.png').then((r) => r.status));
  check(bare === 403, 'request without the token: ' + bare);

  await page.click('#siguiente');
  await waitLoaded();
  s = await shown();
  check(s.pages[0] === 2 && s.loaded && s.counter === '2 / ' + expected, 'button to page 2: ' + s.counter);
  await page.keyboard.press('ArrowLeft');
  s = await shown();
  check(s.pages[0] === 1 && s.counter === '1 / ' + expected, 'ArrowLeft back to page 1: ' + s.counter);
  await page.keyboard.press('End');
  check((await shown()).counter === expected + ' / ' + expected, 'End to the last page');
  await page.keyboard.press('Home');
  await page.keyboard.press('PageDown');
  check((await shown()).counter === '2 / ' + expected, 'Home then PageDown to page 2');
  await page.keyboard.press('PageUp');
  check((await shown()).counter === '1 / ' + expected, 'PageUp to page 1');

  if (mode === 'imprimir' || mode === 'cerrar') {
    await page.click('#' + mode);
    await page.waitForSelector('#message[data-decision="' + mode + '"]');
  } else {
    await page.close({ runBeforeUnload: true });
  }
  const code = await exited;
  console.log(JSON.stringify({ exit: code, stdout: out, stderr: err }));
} finally {
  if (run.exitCode === null && run.signalCode === null) run.kill('SIGKILL');
  await context.close();
  fs.rmSync(userDir, { recursive: true, force: true });
}
if (problems.length) {
  console.error('drive: ' + problems.join('\ndrive: '));
  process.exitCode = 1;
}
