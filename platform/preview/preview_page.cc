/*
 * Builds the HTML of the print preview: a fixed page template whose marked texts are translated
 * and whose one data slot takes the view as JSON. PageHtml first fills in the texts, escaped by
 * Html for markup or by Script for string literals, and then the JSON, so the JSON is not searched
 * for text markers. In the browser the page's script parses that JSON, lays out the page images
 * and posts the user's choice, its heartbeat and its leaving to addresses that
 * Server::State::Route matches. The two sides share those addresses and words as plain literals,
 * so a change to one needs the same change in the other.
 */
#include "platform/preview/preview_page.h"

#include <cstdio>

#include "base/messages.h"

namespace kvd27::preview {

namespace {

// The view's JSON goes where the marker is; it holds only numbers and
// booleans, so it cannot end the script element early.
constexpr const char kMarker[] = "@VIEW@";

// Page sizes count as thousandths of an inch: at zoom 50 a width of 8000 gives 8 * 96 * 50 / 100 =
// 384 pixels, while zoom 0 fits the page to its grid cell. go() keeps the last screen full: with 5
// pages shown 2 at a time, End asks for 5 but starts at 5 - 2 + 1 = 4. The server's
// Content-Security-Policy admits inline style and script and same-origin images and requests, so
// outside scripts, fonts or style sheets would not load. The words imprimir and cerrar are
// compared literally by Route and must not be translated.
constexpr const char kPage[] = R"html(<!DOCTYPE html>
<html lang="@@en@@">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>@@Preview of the invoices@@</title>
<style>
  /* A face every installation has (fonts-liberation2): each character of
     the page is one of its glyphs, so no button shows a missing-glyph box. */
  html, body { margin: 0; height: 100%; font: 14px/1.3 "Liberation Sans", sans-serif; }
  body { display: flex; flex-direction: column; background: #5f6368; }
  header { display: flex; gap: 6px; align-items: center; padding: 6px 10px;
           background: #f1f3f4; border-bottom: 1px solid #c4c7c5; flex-wrap: wrap; }
  header .spacer { flex: 1; }
  button, select { font: inherit; padding: 4px 10px; }
  /* Where the keyboard is, always to be seen. */
  :focus-visible { outline: 3px solid #1a73e8; outline-offset: 2px; }
  #counter { min-width: 6em; text-align: center; font-variant-numeric: tabular-nums; }
  #imprimir { font-weight: bold; }
  main { flex: 1; display: flex; min-height: 0; }
  #thumbs { width: 150px; overflow-y: auto; background: #3c4043; padding: 8px;
            box-sizing: border-box; display: flex; flex-direction: column; gap: 8px; }
  #thumbs button { padding: 3px; background: #fff; border: 3px solid transparent;
                   cursor: pointer; color: #202124; font-size: 12px; }
  #thumbs button.current { border-color: #1a73e8; }
  #thumbs img { display: block; width: 100%; height: auto; }
  #view { flex: 1; overflow: auto; min-width: 0; }
  #grid { display: grid; gap: 12px; padding: 12px; justify-content: center;
          align-content: center; min-height: 100%; box-sizing: border-box; }
  #grid img { background: #fff; box-shadow: 0 1px 4px rgba(0,0,0,.5); display: block; }
  /* The answer, alone in the tab. */
  body.decided { background: #f1f3f4; justify-content: center; align-items: center; }
  #message { color: #202124; font-size: 22px; text-align: center; margin: 1em; }
  #view #message { color: #fff; font-size: 18px; margin: 20vh 1em; }
</style>
</head>
<body>
<header>
  <button id="primera" title="@@First page (Home)@@">&#xAB; @@First@@</button>
  <button id="anterior" title="@@Previous page (←, PgUp)@@">&#x2039; @@Previous@@</button>
  <span id="counter" aria-live="polite"></span>
  <button id="siguiente" title="@@Next page (→, PgDn)@@">@@Next@@ &#x203A;</button>
  <button id="ultima" title="@@Last page (End)@@">@@Last@@ &#xBB;</button>
  <select id="zoom" title="@@Zoom@@" hidden>
    <option value="0">@@Fit to the window@@</option>
    <option value="50">50 %</option><option value="75">75 %</option>
    <option value="100">100 %</option><option value="150">150 %</option>
    <option value="200">200 %</option>
  </select>
  <span class="spacer"></span>
  <button id="imprimir">@@Print@@</button>
  <button id="cerrar">@@Close@@</button>
</header>
<main>
  <nav id="thumbs" hidden aria-label="@@Pages@@"></nav>
  <section id="view" tabindex="0" aria-label="@@Pages shown@@"><div id="grid"></div><p id="message" hidden></p></section>
</main>
<script id="view-data" type="application/json">@VIEW@</script>
<script>
'use strict';
const V = JSON.parse(document.getElementById('view-data').textContent);
const N = V.pages.length;
const PER = V.across * V.down;
const $ = (id) => document.getElementById(id);
let first = Math.min(Math.max(1, V.page), Math.max(1, N));
let zoom = V.zoom;
let decided = false;

// Pixels per inch of the page at 100 %: the browser's own inch.
const CSS_DPI = 96;
const PAD = 12;

function pageImg(n) {
  const img = new Image();
  img.src = 'page/' + n + '.png';
  img.alt = @"Page %d"@.replace('%d', n);
  img.dataset.page = String(n);
  return img;
}

function layout() {
  const view = $('view');
  const cellW = (view.clientWidth - PAD * (V.across + 1)) / V.across;
  const cellH = (view.clientHeight - PAD * (V.down + 1)) / V.down;
  for (const img of $('grid').querySelectorAll('img')) {
    const [w, h] = V.pages[Number(img.dataset.page) - 1];
    const aspect = w / h;
    let width = zoom === 0 ? Math.min(cellW, cellH * aspect) : (w / 1000) * CSS_DPI * zoom / 100;
    width = Math.max(16, Math.floor(width));
    img.style.width = width + 'px';
    img.style.height = Math.floor(width / aspect) + 'px';
  }
}

function show() {
  const grid = $('grid');
  grid.replaceChildren();
  grid.style.gridTemplateColumns = 'repeat(' + V.across + ', auto)';
  const last = Math.min(N, first + PER - 1);
  for (let n = first; n <= last; ++n) grid.appendChild(pageImg(n));
  $('counter').textContent = N === 0 ? '0 / 0'
      : (last > first ? first + '\u2013' + last : String(first)) + ' / ' + N;
  $('primera').disabled = $('anterior').disabled = first <= 1;
  $('siguiente').disabled = $('ultima').disabled = last >= N;
  for (const b of $('thumbs').children) {
    const n = Number(b.dataset.page);
    b.classList.toggle('current', n >= first && n <= last);
  }
  const current = $('thumbs').querySelector('.current');
  if (current) current.scrollIntoView({block: 'nearest'});
  // A button that the page just disabled loses the keyboard's place: it
  // goes to the button that still leads somewhere.
  const focused = document.activeElement;
  if (focused && focused.disabled) {
    const other = {primera: 'siguiente', anterior: 'siguiente', siguiente: 'anterior',
                   ultima: 'anterior'}[focused.id];
    if (other && !$(other).disabled) $(other).focus();
  }
  layout();
}

function go(n) {
  if (N === 0 || decided) return;
  first = Math.min(Math.max(1, n), Math.max(1, N - PER + 1));
  show();
}

function post(what) {
  return fetch(what, {method: 'POST', body: 'x', cache: 'no-store'});
}

async function decide(choice) {
  if (decided) return;
  decided = true;
  for (const b of document.querySelectorAll('header button, header select')) b.disabled = true;
  let text;
  try {
    // The run answers with what it now does.
    const r = await fetch('decision', {method: 'POST', body: choice, cache: 'no-store'});
    text = r.ok ? (await r.text()).trim()
                : @"The answer was not accepted (%d)"@.replace('%d', r.status);
  } catch (e) {
    text = @"The run no longer waits for the answer"@;
  }
  // The tab then says that and nothing else.
  const message = $('message');
  message.textContent = text;
  message.hidden = false;
  message.dataset.decision = choice;
  message.setAttribute('role', 'status');
  document.body.replaceChildren(message);
  document.body.classList.add('decided');
  document.title = text;
}

$('primera').onclick = () => go(1);
$('anterior').onclick = () => go(first - PER);
$('siguiente').onclick = () => go(first + PER);
$('ultima').onclick = () => go(N);
$('imprimir').onclick = () => decide('imprimir');
$('cerrar').onclick = () => decide('cerrar');

document.addEventListener('keydown', (e) => {
  if (decided || e.altKey || e.ctrlKey || e.metaKey || e.target.tagName === 'SELECT') return;
  const moves = {ArrowLeft: -PER, PageUp: -PER, ArrowRight: PER, PageDown: PER};
  if (e.key in moves) go(first + moves[e.key]);
  else if (e.key === 'Home') go(1);
  else if (e.key === 'End') go(N);
  else return;
  e.preventDefault();
});

// The two option flags of the preview call: V.thumbnails shows the column
// of page thumbnails, V.zoomControl the zoom choice.
if (V.thumbnails && N > 0) {
  const thumbs = $('thumbs');
  for (let n = 1; n <= N; ++n) {
    const b = document.createElement('button');
    b.dataset.page = String(n);
    b.title = @"Page %d"@.replace('%d', n);
    const img = pageImg(n);
    img.loading = 'lazy';
    img.removeAttribute('data-page');
    b.append(img, String(n));
    b.onclick = () => go(n);
    thumbs.appendChild(b);
  }
  thumbs.hidden = false;
}
if (V.zoomControl) {
  const select = $('zoom');
  if (![...select.options].some((o) => Number(o.value) === zoom)) {
    select.add(new Option(zoom + ' %', String(zoom)));
  }
  select.value = String(zoom);
  select.onchange = () => { zoom = Number(select.value); layout(); };
  select.hidden = false;
}
if (N === 0) {
  $('message').textContent = @"There are no pages to show."@;
  $('message').hidden = false;
}
window.addEventListener('resize', layout);

// The run waits for this page: it tells the run it is alive, and that it
// is going away when the tab closes (a reload comes back in time).
post('alive').catch(() => {});
const beat = setInterval(() => { if (!decided) post('alive').catch(() => {}); }, 5000);
function leaving() { if (!decided) navigator.sendBeacon('leave', 'x'); }
window.addEventListener('pagehide', leaving);
window.addEventListener('beforeunload', leaving);
show();
</script>
</body>
</html>
)html";

// The page's texts: @@TEXT@@ in the page stands for TEXT in the reader's
// language as HTML, @"TEXT"@ for it as a script's string.
constexpr const char* kTexts[] = {
    // TRANSLATORS: the language code of the preview page (its <html lang>).
    KVD27_TR_MARK("en"),
    KVD27_TR_MARK("Preview of the invoices"),
    KVD27_TR_MARK("First page (Home)"),
    KVD27_TR_MARK("First"),
    KVD27_TR_MARK("Previous page (←, PgUp)"),
    KVD27_TR_MARK("Previous"),
    KVD27_TR_MARK("Next page (→, PgDn)"),
    KVD27_TR_MARK("Next"),
    KVD27_TR_MARK("Last page (End)"),
    KVD27_TR_MARK("Last"),
    KVD27_TR_MARK("Zoom"),
    KVD27_TR_MARK("Fit to the window"),
    KVD27_TR_MARK("Print"),
    KVD27_TR_MARK("Close"),
    KVD27_TR_MARK("Pages"),
    KVD27_TR_MARK("Pages shown"),
    KVD27_TR_MARK("Page %d"),
    KVD27_TR_MARK("The answer was not accepted (%d)"),
    KVD27_TR_MARK("The run no longer waits for the answer"),
    KVD27_TR_MARK("There are no pages to show."),
};

// Escapes a text for both places where the template uses it, element content and quoted attributes
// such as title and aria-label. It reads the input once and appends to a separate string, so the
// ampersand of an entity it has just written is not escaped again: "a<b & c" becomes "a&lt;b &amp;
// c". An empty text gives an empty string.
std::string Html(std::string_view text) {
  std::string html;
  for (char c : text) {
    switch (c) {
      case '&':
        html += "&amp;";
        break;
      case '<':
        html += "&lt;";
        break;
      case '>':
        html += "&gt;";
        break;
      // Needed for the attributes: a bare double quote in a translated title would end the
      // attribute early and turn the rest of the text into markup.
      case '"':
        html += "&quot;";
        break;
      case '\'':
        html += "&#39;";
        break;
      // Bytes of multi-byte UTF-8 characters, such as the arrows in the button titles, come
      // through here unchanged; the page declares utf-8, so they need no entities.
      default:
        html += c;
    }
  }
  return html;
}

// A JSON string, which a script reads as a string literal; "<" is escaped
// so that no text can end the script element.
std::string Script(std::string_view text) {
  // The surrounding quotes belong to the result, because the marker it replaces includes its own
  // quotes: @"Page %d"@ as a whole gives way to "Page %d".
  std::string js = "\"";
  for (char c : text) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass the test for
    // control characters below; as unsigned values they are 128 or more and are copied as they
    // are.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      js += '\\';
      js += c;
    } else if (u < 0x20 || c == '<') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\u%04x", u);
      js += hex;
    } else {
      js += c;
    }
  }
  return js + "\"";
}

// Replaces each occurrence of marker in *page, in place. The marker must not be empty, since an
// empty one is found at every position and the loop would not end; the callers' delimiters see to
// that.
void ReplaceAll(std::string* page, const std::string& marker, const std::string& text) {
  // The search goes on behind the inserted text, not at its start, so a replacement that contains
  // the marker itself is not expanded again and cannot keep the loop running.
  for (std::string::size_type at = page->find(marker); at != std::string::npos;
       at = page->find(marker, at + text.size())) {
    page->replace(at, marker.size(), text);
  }
}

}  // namespace

// Starts from a fresh copy of the template on each call, so the markers are there to be filled
// every time. Each entry of kTexts is both the key given to Tr and the text between the marks, so
// it must match the template byte for byte. A text missing from the list keeps its marks: @@ would
// show on the page, and an @" left in the script would be a syntax error that stops all of it.
std::string PageHtml(const std::string& view_json) {
  std::string page = kPage;
  for (const char* text : kTexts) {
    // The closing marks are part of the search, so a short text does not match inside a longer
    // one: @@First@@ is not found in @@First page (Home)@@, and the order of kTexts does not
    // matter for that.
    ReplaceAll(&page, std::string("@@") + text + "@@", Html(Tr(text)));
    // Both forms are tried for every text, and one that the template lacks changes nothing. A %d
    // stays in the literal for the page's script to fill in, so a translation has to keep it.
    ReplaceAll(&page, std::string("@\"") + text + "\"@", Script(Tr(text)));
  }
  // Only the first marker is filled, and the template has just one, inside the view-data element.
  std::string::size_type at = page.find(kMarker);
  // sizeof counts the terminating null, so 7 - 1 = 6 characters are replaced; taking 7 would also
  // remove the "<" of the closing script tag right after the marker.
  if (at != std::string::npos) page.replace(at, sizeof kMarker - 1, view_json);
  return page;
}

}  // namespace kvd27::preview
