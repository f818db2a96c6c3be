// The views the companion programs describe (the widget, the Live Activity, the complication),
// drawn as DOM: {"kind": "row"|"column"|"stack"|"spacer"|"text"|"timer"|"symbol"|"image"|"dot"|
// "button", …}. A running timer counts up from its reference moment; `tickViews` refreshes them,
// rolling the changed digits in when its "transition" is "numericTextUp". A text or timer may
// have a fixed "frameWidth" or a "minWidth" and an "alignment" ("trailing"); a spacer a
// "minLength".

const SYMBOLS = {
  'mic.fill': '🎙', 'pause.fill': '❚❚', 'play.fill': '▶', 'waveform': '∿',
};

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

// m:ss, or h:mm:ss from an hour on, as the phone's timer text shows it.
export function timerText(seconds) {
  const s = Math.max(0, Math.floor(seconds));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const ss = String(s % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${ss}` : `${m}:${ss}`;
}

export function tickViews(root) {
  for (const t of root.querySelectorAll('.cv-timer')) {
    const next = timerText((Date.now() - Number(t.dataset.reference)) / 1000);
    if (t.dataset.transition === 'numericTextUp') rollDigits(t, next);
    else t.textContent = next;
  }
}

// The platform's numeric-text transition, counting up: each character that changed rolls in from
// below; the others stand still.
function rollDigits(node, next) {
  const before = node.textContent;
  if (before === next) return;
  // Aligned from the right, as the digits of a growing count are.
  const offset = next.length - before.length;
  node.replaceChildren(...[...next].map((c, i) => {
    const span = el('span', 'cv-digit', c);
    if (before[i - offset] !== c) span.classList.add('cv-roll-up');
    return span;
  }));
}

// A text's frame: a fixed width, a least width and its alignment inside.
function frame(node, v) {
  if (v.frameWidth) { node.style.width = `${v.frameWidth}px`; node.style.flex = 'none'; node.style.display = 'inline-block'; }
  if (v.minWidth) { node.style.minWidth = `${v.minWidth}px`; node.style.display = 'inline-block'; }
  if (v.alignment === 'trailing') node.style.textAlign = 'right';
}

// `options.onLink(url)` runs for a button's link; `options.roles` maps a view's "role" to a class.
export function drawView(v, options = {}) {
  if (!v || typeof v !== 'object') return el('span');
  let node;
  switch (v.kind) {
    case 'row':
    case 'column':
    case 'stack':
    case 'button': {
      node = el(v.kind === 'button' ? 'button' : 'div', `cv-${v.kind}`);
      if (v.kind === 'button') {
        node.type = 'button';
        node.dataset.link = v.link ?? '';
        node.addEventListener('click', (e) => {
          e.stopPropagation();
          if (v.link) options.onLink?.(v.link);
        });
      }
      if (v.spacing !== undefined) node.style.gap = `${v.spacing}px`;
      if (v.width) node.style.width = `${v.width}px`;
      if (v.height) node.style.height = `${v.height}px`;
      if (v.align) node.dataset.align = v.align;
      if (v.background) node.dataset.background = v.background;
      if (v.label) node.dataset.label = v.label;
      for (const child of v.children ?? []) node.append(drawView(child, options));
      if (v.label) node.append(el('span', 'cv-label', v.label));
      break;
    }
    case 'spacer':
      node = el('span', 'cv-spacer');
      if (v.minLength) node.style.minWidth = `${v.minLength}px`;
      break;
    case 'text':
      node = el('span', `cv-text ${v.font ?? ''} ${v.style ?? ''}`.trim(), v.text ?? '');
      if (v.size) node.style.fontSize = `${v.size}px`;
      if (v.weight === 'semibold') node.style.fontWeight = '600';
      if (v.digits === 'monospaced') node.style.fontVariantNumeric = 'tabular-nums';
      frame(node, v);
      break;
    case 'timer':
      node = el('span', 'cv-timer');
      node.dataset.reference = String(v.referenceMs);
      if (v.transition) node.dataset.transition = v.transition;
      node.textContent = timerText((Date.now() - Number(v.referenceMs)) / 1000);
      if (v.size) node.style.fontSize = `${v.size}px`;
      frame(node, v);
      break;
    case 'symbol':
      node = el('span', 'cv-symbol', SYMBOLS[v.name] ?? v.name);
      node.dataset.symbol = v.name;
      if (v.size) node.style.fontSize = `${v.size}px`;
      if (v.color) node.style.color = v.color === 'secondary' ? '#8e8e93' : v.color;
      break;
    case 'dot':
      node = el('span', 'cv-dot');
      node.style.width = node.style.height = `${v.size ?? 8}px`;
      node.style.background = v.color ?? 'red';
      break;
    case 'image':
      node = el('span', `cv-image ${v.name}`);
      node.dataset.image = v.name;
      if (v.width) node.style.width = `${v.width}px`;
      if (v.height) node.style.height = `${v.height}px`;
      break;
    default:
      node = el('span');
  }
  if (v.role && options.roles?.[v.role]) node.classList.add(options.roles[v.role]);
  return node;
}
