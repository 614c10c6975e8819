// Drives one run of kvd27's web preview in Debian's chromium: starts the
// run, opens the address it prints, checks the pages and the navigation,
// the glyphs of the toolbar, then answers MODE with the keyboard alone:
// "imprimir", "cerrar", or "tab" (closes the tab). Prints one JSON line
// {exit, stdout, stderr, endText, toolbar, boxes} and exits 1 when a check
// of the page failed.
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

  // The toolbar's characters, each drawn in its button's face, against a
  // character no face has: the same picture is a missing-glyph box.
  const toolbar = await page.evaluate(() => [...document.querySelectorAll('header button')].map(
      (b) => ({ id: b.id, text: b.textContent, font: getComputedStyle(b).fontFamily })));
  const drawn = async (font, text) => {
    const box = await page.evaluate(([f, t]) => {
      const s = document.createElement('span');
      s.id = 'glyph-probe';
      s.style.cssText = 'position:fixed;left:0;top:0;padding:4px;font-size:64px;line-height:1;' +
                        'background:#fff;color:#000;z-index:99;font-family:' + f;
      s.textContent = t;
      document.getElementById('glyph-probe')?.remove();
      document.body.appendChild(s);
      return true;
    }, [font, text]);
    const shot = await page.locator('#glyph-probe').screenshot();
    await page.evaluate(() => document.getElementById('glyph-probe').remove());
    return box && shot.toString('base64');
  };
  const boxes = [];
  for (const b of toolbar) {
    const missing = await drawn(b.font, '\u{10FFFD}');
    for (const c of new Set([...b.text.replace(/\s/g, '')])) {
      if (await drawn(b.font, c) === missing) boxes.push(b.id + ' ' + c);
    }
  }
  // The check tells a box when there is one: another character of no face
  // draws the same box, and a letter does not.
  const box = await drawn(toolbar[0].font, '\u{10FFFD}');
  check(await drawn(toolbar[0].font, '\u{10FFFC}') === box, 'two characters without glyphs look alike');
  check(await drawn(toolbar[0].font, 'A') !== box, 'a letter is no box');

  // The keyboard alone: Tab to a control, Enter or Space on it.
  const tabTo = async (id) => {
    for (let i = 0; i < 40; ++i) {
      await page.keyboard.press('Tab');
      const at = await page.evaluate(() => {
        const e = document.activeElement;
        return { id: e.id, outline: getComputedStyle(e).outlineStyle };
      });
      if (at.id === id) {
        check(at.outline !== 'none', 'the focus on #' + id + ' is shown');
        return true;
      }
    }
    check(false, 'Tab reaches #' + id);
    return false;
  };
  await tabTo('siguiente');
  await page.keyboard.press('Enter');
  await waitLoaded();
  s = await shown();
  check(s.pages[0] === 2 && s.loaded && s.counter === '2 / ' + expected, 'button to page 2: ' + s.counter);
  await page.keyboard.press('ArrowLeft');
  s = await shown();
  check(s.pages[0] === 1 && s.counter === '1 / ' + expected, 'ArrowLeft back to page 1: ' + s.counter);
  await page.keyboard.press('End');
  check((await shown()).counter === expected + ' / ' + expected, 'End to the last page');
  // At the last page "Última" is disabled; a keyboard on it is moved, not lost.
  await page.keyboard.press('Home');
  await tabTo('ultima');
  await page.keyboard.press('Space');
  check((await shown()).counter === expected + ' / ' + expected, 'Space on Última');
  check(await page.evaluate(() => document.activeElement.id) === 'anterior',
        'the focus moves to Anterior: ' + await page.evaluate(() => document.activeElement.id));
  await page.keyboard.press('Home');
  await page.keyboard.press('PageDown');
  check((await shown()).counter === '2 / ' + expected, 'Home then PageDown to page 2');
  await page.keyboard.press('PageUp');
  check((await shown()).counter === '1 / ' + expected, 'PageUp to page 1');

  let endText = null;
  if (mode === 'imprimir' || mode === 'cerrar') {
    await tabTo(mode);
    await page.keyboard.press('Enter');
    await page.waitForSelector('#message[data-decision="' + mode + '"]');
    // What the tab shows: the answer, where it can be seen, and nothing else.
    const end = await page.evaluate(() => {
      const m = document.getElementById('message');
      const r = m.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return { text: document.body.innerText.trim(), inView: r.top >= 0 && r.bottom <= innerHeight &&
               r.height > 0, seen: hit === m || m.contains(hit), color: getComputedStyle(m).color,
               background: getComputedStyle(document.body).backgroundColor };
    });
    check(end.inView && end.seen, 'the answer is in view: ' + JSON.stringify(end));
    check(end.color !== end.background, 'the answer stands out from the page: ' + JSON.stringify(end));
    endText = end.text;
  } else {
    await page.close({ runBeforeUnload: true });
  }
  const code = await exited;
  console.log(JSON.stringify({ exit: code, stdout: out, stderr: err, endText, toolbar, boxes }));
} finally {
  if (run.exitCode === null && run.signalCode === null) run.kill('SIGKILL');
  await context.close();
  fs.rmSync(userDir, { recursive: true, force: true });
}
if (problems.length) {
  console.error('drive: ' + problems.join('\ndrive: '));
  process.exitCode = 1;
}
