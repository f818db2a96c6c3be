// The rich-text field ("richtext" nodes): the app's lines drawn as a contenteditable element, the
// user's typing read back from the DOM and sent as the lines it now holds, with the selection as
// offsets into the document (UTF-16 units; every line's break counts one, an embed counts one).
// Line breaks, undo, redo, format keys and paste go to the app; the model lives there.
//
// A line is {s: line style, r: [[text, flags, link]…], m: list marker} or {e: embed type, d: data};
// flags are letters of "bisc" (bold, italic, strike-through, inline code).

// The values a field sent that the app has not drawn back yet. The app draws some of them back one
// frame or more later, and an echo of a value no longer in the list reads as the app's own change,
// which would overwrite what was typed since: the list holds every keystroke of a fast typist or an
// input tool (thousands of values sent before the first echo), and is bounded only against a field
// whose app never draws its value back.
export const MAX_UNECHOED_VALUES = 4096;

const CSS = `
.rt { outline: none; white-space: pre-wrap; overflow-wrap: anywhere; overflow-y: auto; cursor: text;
  -webkit-user-select: text; user-select: text; box-sizing: border-box; }
.rt > div { position: relative; min-height: 1.45em; line-height: 1.45; margin: 0 0 6px; }
.rt > .rt-h1 { font-size: 1.6em; font-weight: 700; line-height: 1.25; margin-top: 6px; }
.rt > .rt-h2 { font-size: 1.35em; font-weight: 700; line-height: 1.25; margin-top: 6px; }
.rt > .rt-h3 { font-size: 1.15em; font-weight: 700; line-height: 1.3; }
.rt > .rt-li { margin-bottom: 2px; padding-left: calc(1.7em + var(--ind, 0) * 1.5em); }
.rt > .rt-li::before { content: attr(data-m); position: absolute; left: calc(var(--ind, 0) * 1.5em); width: 1.35em;
  text-align: right; font-variant-numeric: tabular-nums; }
.rt > .rt-q { border-left: 3px solid var(--rt-rule, #ccc); padding-left: 12px; opacity: 0.85; margin-bottom: 2px; }
.rt > .rt-cb { font-family: var(--rt-code-font, monospace); font-size: 0.9em; background: var(--rt-code-bg, #f4f3f8);
  padding: 0 8px; margin: 0; }
.rt span[data-a*="b"] { font-weight: 700; }
.rt span[data-a*="i"] { font-style: italic; }
.rt span[data-a*="s"] { text-decoration: line-through; }
.rt span[data-a*="c"] { font-family: var(--rt-code-font, monospace); font-size: 0.92em; background: var(--rt-code-bg, #f4f3f8);
  border-radius: 4px; padding: 0 3px; }
.rt span[data-href] { color: #4b3fd8; text-decoration: underline; }
.rt > .rt-embed-divider { height: 24px; display: flex; align-items: center; margin: 0; }
.rt > .rt-embed-divider > div { height: 1.2px; width: 100%; background: var(--rt-rule, #ccc); }
.rt > .rt-embed-image { height: 0; min-height: 0; margin: 0; overflow: hidden; }
.rt > .rt-embed-markdown { font-family: var(--rt-code-font, monospace); font-size: 0.85em; opacity: 0.75; padding: 10px;
  border-radius: 8px; background: var(--rt-code-bg, #f4f3f8); }
`;

let styled = false;
function ensureStyle() {
  if (styled) return;
  styled = true;
  const s = document.createElement('style');
  s.textContent = CSS;
  document.head.append(s);
}

const FLAGS = 'bisc';
function flagsOf(set) { return [...FLAGS].filter((f) => set.includes(f)).join(''); }

function parseStyle(text) {
  try {
    const s = JSON.parse(text ?? '{}');
    return s && typeof s === 'object' ? s : {};
  } catch { return {}; }
}

// A key of the lines that two equal documents share (markers left out).
export function linesKey(lines) {
  if (!Array.isArray(lines)) return '[]';
  return JSON.stringify(lines.map((l) => {
    if (l && typeof l.e === 'string') return ['e', l.e, l.d ?? ''];
    const s = l && l.s && typeof l.s === 'object' ? l.s : {};
    const style = Object.keys(s).sort().map((k) => [k, s[k]]);
    const runs = Array.isArray(l && l.r) ? l.r.map((r) => [String(r[0] ?? ''), flagsOf(String(r[1] ?? '')), r[2] ?? '']) : [];
    return ['t', style, runs];
  }));
}

function blockClass(s) {
  if (s.c) return 'rt-cb';
  if (s.h >= 1 && s.h <= 3) return `rt-h${s.h}`;
  if (s.q) return 'rt-q';
  if (s.l) return 'rt-li';
  return '';
}

function makeBlock(s, marker) {
  const b = document.createElement('div');
  b.dataset.s = JSON.stringify(s ?? {});
  const cls = blockClass(s ?? {});
  if (cls) b.className = cls;
  if (s && s.l && marker) b.dataset.m = marker;
  if (s && s.ind) b.style.setProperty('--ind', String(s.ind));
  return b;
}

function makeLine(line) {
  if (typeof line.e === 'string') {
    const d = document.createElement('div');
    d.contentEditable = 'false';
    d.dataset.embed = line.e;
    d.dataset.data = line.d ?? '';
    d.className = `rt-embed-${line.e.replace(/[^a-z0-9_-]/gi, '')}`;
    if (line.e === 'divider') d.append(document.createElement('div'));
    else if (line.e === 'markdown') d.textContent = line.d ?? '';
    return d;
  }
  const b = makeBlock(line.s ?? {}, line.m);
  const runs = Array.isArray(line.r) ? line.r : [];
  for (const r of runs) {
    const text = String(r[0] ?? '');
    if (!text) continue;
    const sp = document.createElement('span');
    sp.dataset.a = flagsOf(String(r[1] ?? ''));
    if (r[2]) sp.dataset.href = String(r[2]);
    sp.textContent = text;
    b.append(sp);
  }
  if (!b.firstChild) b.append(document.createElement('br'));
  return b;
}

function render(el, lines) {
  el.replaceChildren(...(Array.isArray(lines) && lines.length ? lines : [{ s: {}, r: [] }]).map(makeLine));
}

// The lines the DOM now holds.
export function readLines(el) {
  const lines = [];
  const push = (line, text, flags, href) => {
    if (!text) return;
    const last = line.r[line.r.length - 1];
    if (last && last[1] === flags && (last[2] ?? '') === (href ?? '')) last[0] += text;
    else line.r.push(href ? [text, flags, href] : [text, flags]);
  };
  const finish = (line) => {
    const out = { s: line.s, r: line.r };
    if (line.m) out.m = line.m;
    return out;
  };
  const readBlock = (block) => {
    const s = parseStyle(block.dataset.s);
    let line = { s, r: [], m: block.dataset.m };
    let pushed = false;
    const walk = (node, flags, href) => {
      for (const n of node.childNodes) {
        if (n.nodeType === Node.TEXT_NODE) {
          const parts = n.data.split('\n');
          parts.forEach((t, i) => {
            if (i > 0) { lines.push(finish(line)); pushed = true; line = { s, r: [] }; }
            push(line, t, flags, href);
          });
        } else if (n.nodeType === Node.ELEMENT_NODE) {
          if (n.tagName === 'BR') continue;
          if (n.dataset.embed !== undefined) {
            if (line.r.length) lines.push(finish(line));
            lines.push({ e: n.dataset.embed, d: n.dataset.data ?? '' });
            pushed = true;
            line = { s, r: [] };
            continue;
          }
          let f = flags + (n.dataset.a ?? '');
          if (n.tagName === 'B' || n.tagName === 'STRONG') f += 'b';
          if (n.tagName === 'I' || n.tagName === 'EM') f += 'i';
          if (n.tagName === 'S' || n.tagName === 'DEL' || n.tagName === 'STRIKE') f += 's';
          if (n.tagName === 'CODE') f += 'c';
          walk(n, flagsOf(f), n.dataset.href ?? href);
        }
      }
    };
    walk(block, '', undefined);
    if (!pushed || line.r.length) lines.push(finish(line));
  };
  for (const child of el.childNodes) {
    if (child.nodeType === Node.TEXT_NODE) {
      if (child.data) lines.push({ s: {}, r: [[child.data.replace(/\n/g, ''), '']] });
    } else if (child.nodeType === Node.ELEMENT_NODE) {
      if (child.dataset.embed !== undefined) lines.push({ e: child.dataset.embed, d: child.dataset.data ?? '' });
      else readBlock(child);
    }
  }
  if (!lines.length) lines.push({ s: {}, r: [] });
  return lines;
}

// ---- offsets ----

function textLength(node) {
  if (node.nodeType === Node.TEXT_NODE) return node.data.length;
  if (node.nodeType !== Node.ELEMENT_NODE && node.nodeType !== Node.DOCUMENT_FRAGMENT_NODE) return 0;
  let n = 0;
  for (const c of node.childNodes) n += textLength(c);
  return n;
}

function blockLength(child) {
  if (child.nodeType === Node.ELEMENT_NODE && child.dataset.embed !== undefined) return 1;
  return textLength(child);
}

function offsetOf(el, node, off) {
  if (node === el) {
    let pos = 0;
    for (let i = 0; i < off && i < el.childNodes.length; i += 1) pos += blockLength(el.childNodes[i]) + 1;
    return pos;
  }
  let block = node;
  while (block && block.parentNode !== el) block = block.parentNode;
  if (!block) return 0;
  let pos = 0;
  for (const c of el.childNodes) {
    if (c === block) break;
    pos += blockLength(c) + 1;
  }
  if (block.nodeType === Node.ELEMENT_NODE && block.dataset.embed !== undefined) return pos;
  const r = document.createRange();
  r.setStart(block, 0);
  try { r.setEnd(node, off); } catch { return pos; }
  return pos + textLength(r.cloneContents());
}

function currentSelection(el) {
  const s = document.getSelection();
  if (!s || !s.rangeCount || !el.contains(s.anchorNode) || !el.contains(s.focusNode)) return null;
  return [offsetOf(el, s.anchorNode, s.anchorOffset), offsetOf(el, s.focusNode, s.focusOffset)];
}

// The DOM point of a document offset.
function pointAt(el, offset) {
  let pos = 0;
  const kids = [...el.childNodes];
  for (let i = 0; i < kids.length; i += 1) {
    const c = kids[i];
    const len = blockLength(c);
    if (offset <= pos + len) {
      if (c.nodeType === Node.ELEMENT_NODE && c.dataset.embed !== undefined) return [el, offset > pos ? i + 1 : i];
      let left = offset - pos;
      const walker = document.createTreeWalker(c, NodeFilter.SHOW_TEXT);
      let t = walker.nextNode();
      let last = null;
      while (t) {
        if (left <= t.data.length) return [t, left];
        left -= t.data.length;
        last = t;
        t = walker.nextNode();
      }
      return last ? [last, last.data.length] : [c, 0];
    }
    pos += len + 1;
  }
  const lastKid = kids[kids.length - 1];
  return lastKid ? [lastKid, lastKid.childNodes.length] : [el, 0];
}

function setSelection(el, sel) {
  if (!Array.isArray(sel) || sel.length !== 2) return;
  const [a, b] = sel.map((v) => (Number.isInteger(v) && v >= 0 ? v : 0));
  const s = document.getSelection();
  try {
    const [an, ao] = pointAt(el, a);
    const [bn, bo] = pointAt(el, b);
    s.setBaseAndExtent(an, ao, bn, bo);
  } catch { /* a point the DOM does not hold */ }
}

// ---- the field ----

// Enter: the line splits at the caret, done here so that typing straight on lands in the new
// line. The new line keeps a list, quote or code style and drops a heading; Enter on an empty
// list item or quote line ends the list or quote.
function splitLine(el) {
  const sel = document.getSelection();
  if (!sel || !sel.rangeCount) return;
  const range = sel.getRangeAt(0);
  if (!range.collapsed) range.deleteContents();
  let node = range.startContainer;
  const caretIn = (block) => {
    const t = document.createTreeWalker(block, NodeFilter.SHOW_TEXT).nextNode();
    if (t) sel.setBaseAndExtent(t, 0, t, 0); else sel.setBaseAndExtent(block, 0, block, 0);
  };
  if (node === el) {
    const nb = makeLine({ s: {}, r: [] });
    el.insertBefore(nb, el.childNodes[range.startOffset] ?? null);
    caretIn(nb);
    return;
  }
  let block = node;
  while (block.parentNode !== el) block = block.parentNode;
  if (block.nodeType !== Node.ELEMENT_NODE || block.dataset.embed !== undefined) {
    const nb = makeLine({ s: {}, r: [] });
    block.after(nb);
    caretIn(nb);
    return;
  }
  const s = parseStyle(block.dataset.s);
  const before = document.createRange();
  before.setStart(block, 0);
  before.setEnd(range.startContainer, range.startOffset);
  const ahead = textLength(before.cloneContents());
  const total = textLength(block);
  if (total === 0 && (s.l || s.q)) {
    const plain = makeLine({ s: {}, r: [] });
    block.replaceWith(plain);
    caretIn(plain);
    return;
  }
  const next = { ...s };
  delete next.h;
  if (ahead === 0 && total > 0) {
    // At the start of a line: an empty line goes in before it.
    block.before(makeLine({ s: s.h ? {} : next, r: [], m: block.dataset.m }));
    return;
  }
  const tail = document.createRange();
  tail.setStart(range.startContainer, range.startOffset);
  tail.setEnd(block, block.childNodes.length);
  const frag = tail.extractContents();
  const nb = makeBlock(next, block.dataset.m);
  nb.append(frag);
  for (const b of [block, nb]) {
    for (const sp of [...b.querySelectorAll('span')]) if (!sp.textContent) sp.remove();
    for (const br of [...b.querySelectorAll('br')]) br.remove();
    if (!textLength(b)) b.append(document.createElement('br'));
  }
  block.after(nb);
  caretIn(nb);
}

// The focused field hears where its selection went (one listener for all fields).
const selectionReporters = new WeakMap();
document.addEventListener('selectionchange', () => selectionReporters.get(document.activeElement)?.());

export function createRichText(rec, renderer) {
  ensureStyle();
  const el = document.createElement('div');
  el.contentEditable = 'true';
  el.classList.add('rt');
  el.spellcheck = false;
  el.setAttribute('role', 'textbox');
  el.setAttribute('aria-multiline', 'true');
  rec.rt = { pending: [], pendingSel: [], lastSel: null };
  const send = (event, data) => { if (rec.events.has(event)) renderer.hooks.sendEvent(rec.id, event, data); };
  const sendSelection = () => {
    const sel = currentSelection(el);
    if (!sel) return;
    const k = JSON.stringify(sel);
    if (k === rec.rt.lastSel) return;
    rec.rt.lastSel = k;
    rec.rt.pendingSel.push(k);
    if (rec.rt.pendingSel.length > MAX_UNECHOED_VALUES) rec.rt.pendingSel.shift();
    send('select', { selection: sel });
  };
  const edited = () => {
    let lines = readLines(el);
    // What the browser made of an edit (text outside a run, a stray element) is drawn again as the
    // app draws it, keeping the caret.
    const fresh = document.createElement('div');
    fresh.replaceChildren(...lines.map(makeLine));
    const sel = currentSelection(el);
    if (fresh.innerHTML !== el.innerHTML) {
      el.replaceChildren(...fresh.childNodes);
      if (sel) setSelection(el, sel);
      lines = readLines(el);
    }
    const k = linesKey(lines);
    rec.rt.pending.push(k);
    if (rec.rt.pending.length > MAX_UNECHOED_VALUES) rec.rt.pending.shift();
    const now = currentSelection(el) ?? sel ?? [0, 0];
    rec.rt.lastSel = JSON.stringify(now);
    rec.rt.pendingSel.push(rec.rt.lastSel);
    send('change', { lines: lines.map(({ m, ...rest }) => rest), selection: now });
  };
  el.addEventListener('beforeinput', (e) => {
    switch (e.inputType) {
      case 'insertParagraph':
      case 'insertLineBreak':
        e.preventDefault();
        splitLine(el);
        edited();
        break;
      case 'historyUndo': e.preventDefault(); send('undo', {}); break;
      case 'historyRedo': e.preventDefault(); send('redo', {}); break;
      case 'formatBold': e.preventDefault(); send('format', { attribute: 'bold' }); break;
      case 'formatItalic': e.preventDefault(); send('format', { attribute: 'italic' }); break;
      case 'formatStrikeThrough': e.preventDefault(); send('format', { attribute: 'strike' }); break;
      default:
        if (e.inputType.startsWith('format') || e.inputType === 'insertFromDrop') e.preventDefault();
        break;
    }
  });
  el.addEventListener('input', (e) => {
    if (e.isComposing) return;
    edited();
  });
  el.addEventListener('compositionend', () => edited());
  el.addEventListener('paste', (e) => {
    e.preventDefault();
    const text = e.clipboardData ? e.clipboardData.getData('text/plain') : '';
    if (text) send('paste', { text, selection: currentSelection(el) ?? [0, 0] });
  });
  el.addEventListener('focus', () => {
    if (!renderer.patching) send('focus', {});
    renderer.hooks.onInputFocus?.(true);
  });
  el.addEventListener('blur', () => {
    if (renderer.patching) return;
    send('blur', {});
    renderer.hooks.onInputFocus?.(false);
  });
  selectionReporters.set(el, sendSelection);
  return el;
}

// The app's props: its lines drawn unless they are what the page already holds (the echo of the
// user's own edits), its selection set unless it is one the page sent.
export function updateRichText(rec, old) {
  const p = rec.props;
  const el = rec.el;
  const rt = rec.rt;
  el.autocapitalize = { words: 'words', sentences: 'sentences', characters: 'characters' }[p.capitalization] ?? 'off';
  let drawn = false;
  if (p.lines !== old.lines) {
    const k = linesKey(p.lines);
    const i = rt.pending.indexOf(k);
    if (i >= 0) rt.pending.splice(0, i + 1);
    else rt.pending = [];
    if (old.lines === undefined || (rt.pending.length === 0 && linesKey(readLines(el)) !== k)) {
      const focused = document.activeElement === el;
      const sel = focused ? currentSelection(el) : null;
      render(el, p.lines);
      drawn = true;
      if (focused && sel && i >= 0) setSelection(el, sel);
    } else if (Array.isArray(p.lines)) {
      // The same text: only the list markers may have changed.
      const kids = [...el.children];
      if (kids.length === p.lines.length) {
        p.lines.forEach((line, n) => {
          const b = kids[n];
          if (line && line.m && b.dataset.m !== line.m) b.dataset.m = line.m;
        });
      }
    }
  }
  if (Array.isArray(p.selection) && document.activeElement === el) {
    const k = JSON.stringify(p.selection);
    const i = rt.pendingSel.indexOf(k);
    if (i >= 0) {
      rt.pendingSel.splice(0, i + 1);
      if (drawn) setSelection(el, p.selection);
    } else if (drawn || k !== JSON.stringify(old.selection)) {
      rt.pendingSel = [];
      rt.lastSel = k;
      setSelection(el, p.selection);
    }
  }
  if (p.focused === true && old.focused !== true && document.activeElement !== el) {
    requestAnimationFrame(() => { if (el.isConnected) el.focus({ preventScroll: true }); });
  }
  if (p.focused !== true && old.focused === true && document.activeElement === el) el.blur();
}
