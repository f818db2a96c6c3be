// Maps render-node props to CSS declarations. Everything here is pure: it takes a node record
// (type, props) and its parent's, and returns a map of CSS property -> value.

const CURVES = {
  ease: 'ease',
  easeIn: 'ease-in',
  easeOut: 'ease-out',
  easeInOut: 'ease-in-out',
  linear: 'linear',
};

// Transition prop names as the toolkit sends them -> CSS properties they animate.
const TRANSITION_PROPS = {
  opacity: ['opacity'],
  color: ['background-color', 'color'],
  transform: ['transform'],
  width: ['width'],
  height: ['height'],
  padding: ['padding'],
  margin: ['margin'],
  radius: ['border-radius'],
  border: ['border-color', 'border-width'],
  shadows: ['box-shadow'],
  gradient: ['background-image'],
  style: ['color', 'font-size', 'letter-spacing'],
  positioned: ['left', 'top', 'right', 'bottom'],
  value: ['width'],
};

export function cssColor(c) {
  if (typeof c !== 'string') return undefined;
  const m = /^#([0-9a-fA-F]{6})([0-9a-fA-F]{2})?$/.exec(c);
  if (!m) return c.startsWith('#') ? undefined : undefined;
  const r = parseInt(m[1].slice(0, 2), 16);
  const g = parseInt(m[1].slice(2, 4), 16);
  const b = parseInt(m[1].slice(4, 6), 16);
  const a = m[2] === undefined ? 1 : parseInt(m[2], 16) / 255;
  return `rgba(${r}, ${g}, ${b}, ${Math.round(a * 1000) / 1000})`;
}

// A length: points, or a percentage of the parent ("100%" is how an infinite size arrives).
function px(v) {
  if (typeof v === 'number' && Number.isFinite(v)) return `${v}px`;
  if (typeof v === 'string' && /^\d+(\.\d+)?%$/.test(v)) return v;
  return undefined;
}

function edges(v) {
  if (typeof v === 'number') return `${v}px`;
  if (Array.isArray(v) && v.length === 4 && v.every((x) => typeof x === 'number')) {
    return v.map((x) => `${x}px`).join(' ');
  }
  return undefined;
}

// Padding or margin: an edge list [top, right, bottom, left], or directional insets
// {top, end, bottom, start} that follow the element's direction.
function applyEdges(s, prop, v) {
  if (v && typeof v === 'object' && !Array.isArray(v)) {
    const n = (x) => (typeof x === 'number' && Number.isFinite(x) ? `${x}px` : '0px');
    s[`${prop}-top`] = n(v.top);
    s[`${prop}-bottom`] = n(v.bottom);
    s[`${prop}-inline-start`] = n(v.start);
    s[`${prop}-inline-end`] = n(v.end);
    return;
  }
  if (edges(v)) s[prop] = edges(v);
}

function corners(v) {
  if (typeof v === 'number') return `${v}px`;
  if (Array.isArray(v) && v.length === 4 && v.every((x) => typeof x === 'number')) {
    return v.map((x) => `${x}px`).join(' ');
  }
  return undefined;
}

function alignToFlex(a) {
  if (typeof a !== 'number') return 'center';
  if (a <= -0.5) return 'start';
  if (a >= 0.5) return 'end';
  return 'center';
}

function borderSide(s) {
  if (!s || typeof s !== 'object') return undefined;
  const w = typeof s.width === 'number' ? s.width : 1;
  return `${w}px solid ${cssColor(s.color) ?? 'transparent'}`;
}

function gradient(g) {
  if (!g || typeof g !== 'object' || !Array.isArray(g.colors) || g.colors.length === 0) return undefined;
  const colors = g.colors.map(cssColor);
  const stops = Array.isArray(g.stops) && g.stops.length === colors.length
    ? colors.map((c, i) => `${c} ${g.stops[i] * 100}%`)
    : colors;
  if (g.kind === 'radial') {
    const c = Array.isArray(g.center) ? g.center : [0, 0];
    const r = typeof g.radius === 'number' ? g.radius * 100 : 50;
    return `radial-gradient(circle ${r}% at ${(c[0] + 1) * 50}% ${(c[1] + 1) * 50}%, ${stops.join(', ')})`;
  }
  const b = Array.isArray(g.begin) ? g.begin : [-1, 0];
  const e = Array.isArray(g.end) ? g.end : [1, 0];
  // Angle of the line from begin to end; CSS angles start at "to top" and go clockwise.
  const angle = Math.atan2(e[0] - b[0], -(e[1] - b[1])) * 180 / Math.PI;
  return `linear-gradient(${angle}deg, ${stops.join(', ')})`;
}

function shadows(list) {
  if (!Array.isArray(list) || list.length === 0) return undefined;
  return list.map((s) => {
    const o = Array.isArray(s.offset) ? s.offset : [0, 0];
    return `${o[0]}px ${o[1]}px ${s.blur ?? 0}px ${s.spread ?? 0}px ${cssColor(s.color) ?? 'rgba(0,0,0,0.25)'}`;
  }).join(', ');
}

export function textStyle(style, out) {
  if (!style || typeof style !== 'object') return out;
  if (style.fontFamily) out['font-family'] = `"${String(style.fontFamily).replace(/"/g, '')}", system-ui, sans-serif`;
  if (typeof style.fontSize === 'number') out['font-size'] = `${style.fontSize}px`;
  if (style.fontWeight !== undefined) out['font-weight'] = String(style.fontWeight).replace(/^w/, '');
  if (style.fontStyle) out['font-style'] = style.fontStyle;
  if (style.color) out.color = cssColor(style.color);
  if (typeof style.letterSpacing === 'number') out['letter-spacing'] = `${style.letterSpacing}px`;
  if (typeof style.height === 'number') out['line-height'] = String(style.height);
  if (style.decoration) {
    const map = { underline: 'underline', lineThrough: 'line-through', overline: 'overline', none: 'none' };
    out['text-decoration'] = map[style.decoration] ?? style.decoration;
  }
  if (style.backgroundColor) out['background-color'] = cssColor(style.backgroundColor);
  if (typeof style.tabularFigures === 'boolean') out['font-variant-numeric'] = style.tabularFigures ? 'tabular-nums' : 'normal';
  // A gradient fill of the glyphs: the gradient paints the text's box and is clipped to the text.
  const fill = gradient(style.foreground);
  if (fill) {
    out['background-image'] = fill;
    out['-webkit-background-clip'] = 'text';
    out['background-clip'] = 'text';
    out['-webkit-text-fill-color'] = 'transparent';
    out.color = 'transparent';
    if (out['text-decoration']) out['text-decoration-color'] = cssColor(style.foreground.colors[0]);
  }
  return out;
}

function transition(t) {
  if (!t || typeof t !== 'object' || typeof t.duration !== 'number') return undefined;
  const curve = typeof t.curve === 'string'
    ? (CURVES[t.curve] ?? (/^cubic-bezier\([-\d.,\s]+\)$/.test(t.curve) ? t.curve : 'ease'))
    : 'ease';
  const props = Array.isArray(t.props) && t.props.length ? t.props : ['all'];
  const css = new Set();
  for (const p of props) for (const c of (p === 'all' ? ['all'] : (TRANSITION_PROPS[p] ?? [p]))) css.add(c);
  return [...css].map((c) => `${c} ${t.duration}ms ${curve}`).join(', ');
}

const MAIN = {
  start: 'flex-start', end: 'flex-end', center: 'center',
  spaceBetween: 'space-between', spaceAround: 'space-around', spaceEvenly: 'space-evenly',
};
const CROSS = { start: 'flex-start', end: 'flex-end', center: 'center', stretch: 'stretch', baseline: 'baseline' };

// Containers whose children sit in one grid cell (they stretch unless aligned).
const GRID_PARENTS = new Set(['box', 'stack', 'overlay', 'root']);

export function flexDirection(props) {
  return props.direction === 'column' ? 'column' : 'row';
}

// The size property along which a parent lays its children out one after another, if any.
function mainAxisLength(parent) {
  if (!parent) return undefined;
  if (parent.type === 'flex') return flexDirection(parent.props) === 'row' ? 'width' : 'height';
  if (parent.type === 'scroll') return parent.props.direction === 'horizontal' ? 'width' : 'height';
  return undefined;
}

// The parent's props that its children's CSS depends on (besides its type): a change of any
// other prop of a parent leaves its children's CSS as it was.
const PARENT_PROPS = ['direction', 'wrap', 'snap'];
export function childrenStyleChanged(oldProps, props) {
  return PARENT_PROPS.some((k) => oldProps[k] !== props[k]);
}

// The CSS of one node. `parent` is the parent's record (or {type:'root'}); of it, only its type
// and PARENT_PROPS are read.
export function nodeStyle(rec, parent) {
  const p = rec.props;
  const s = {};
  const pt = parent ? parent.type : 'root';

  // Sizes common to all nodes.
  for (const [k, css] of [['width', 'width'], ['height', 'height'], ['minWidth', 'min-width'],
    ['maxWidth', 'max-width'], ['minHeight', 'min-height'], ['maxHeight', 'max-height']]) {
    if (px(p[k])) s[css] = px(p[k]);
  }
  if (p.width === Infinity || p.width === 'infinity') s.width = '100%';
  if (p.height === Infinity || p.height === 'infinity') s.height = '100%';
  // A flex or a scroll view leaves its children's main axis unbounded: there a child that fills
  // its parent ("100%", a centred box) takes its content's size. A share of the free space is
  // asked with `flex`, never with a percentage.
  const along = mainAxisLength(parent);
  if (along && s[along] === '100%') delete s[along];

  // Place inside the parent.
  if (pt === 'flex' || pt === 'scroll') {
    s['flex-shrink'] = '0';
    if (typeof p.flex === 'number' && p.flex > 0) {
      if (p.fit === 'loose') {
        s.flex = `0 1 auto`;
      } else {
        s.flex = `${p.flex} 1 0px`;
      }
      s['min-width'] = s['min-width'] ?? '0';
      s['min-height'] = s['min-height'] ?? '0';
    }
    if (p.alignSelf && CROSS[p.alignSelf]) s['align-self'] = CROSS[p.alignSelf];
    // In a wrap a child wider than a whole run is cut to the run's width.
    if (pt === 'flex' && parent && parent.props.wrap) s['max-width'] = s['max-width'] ?? '100%';
    if (pt === 'scroll' && parent && parent.props.snap === 'page') {
      // A page view: every child is one viewport long and snaps to its start.
      s.flex = '0 0 100%';
      s['scroll-snap-align'] = 'start';
      s['scroll-snap-stop'] = 'always';
    }
  } else if (pt === 'stack' && p.positioned && typeof p.positioned === 'object') {
    s.position = 'absolute';
    for (const k of ['left', 'top', 'right', 'bottom', 'width', 'height']) {
      if (px(p.positioned[k])) s[k] = px(p.positioned[k]);
    }
  } else if (GRID_PARENTS.has(pt)) {
    s['grid-area'] = '1 / 1';
    // A stack paints its children in their order. Its positioned children are absolutely placed,
    // and the browser paints those above every child left in the flow; a relatively placed one
    // joins them and is painted in document order, as the toolkit draws it.
    if (pt === 'stack') s.position = 'relative';
    s['min-width'] = s['min-width'] ?? '0';
    s['min-height'] = s['min-height'] ?? '0';
    // No taller than the box that holds it, also when aligned rather than stretched: a scroll
    // view inside (a centred, width-capped column, say) then gets a bounded viewport and scrolls.
    // Widths are bounded already (an aligned grid item is at most as wide as its area).
    s['max-height'] = s['max-height'] ?? '100%';
  }

  // Modal routes' layers are fixed at z-index 10; app-wide banners are drawn over them.
  if (p.layer === 'aboveModalRoutes') {
    s.position = s.position ?? 'relative';
    s['z-index'] = '20';
  }
  // A box raised over the boxes after it in the same layer (a menu hanging out of its card).
  if (p.layer === 'raised') {
    s.position = s.position ?? 'relative';
    s['z-index'] = '1';
  }
  if (typeof p.opacity === 'number') s.opacity = String(Math.max(0, Math.min(1, p.opacity)));
  if (typeof p.transform === 'string' && p.transform) s.transform = p.transform;
  if (p.clip === true) s.overflow = 'hidden';
  const tr = transition(p.transition);
  if (tr) s.transition = tr;

  switch (rec.type) {
    case 'box': {
      s.display = 'grid';
      // One row that is as tall as the content, but never past the box's own max height.
      s['grid-template-rows'] = 'minmax(0, 1fr)';
      applyEdges(s, 'padding', p.padding);
      applyEdges(s, 'margin', p.margin);
      if (p.color) s['background-color'] = cssColor(p.color);
      if (corners(p.radius)) s['border-radius'] = corners(p.radius);
      if (p.border && typeof p.border === 'object') {
        if ('width' in p.border || 'color' in p.border) {
          s.border = borderSide(p.border);
        } else {
          for (const side of ['top', 'right', 'bottom', 'left']) {
            if (p.border[side]) s[`border-${side}`] = borderSide(p.border[side]);
          }
        }
      }
      const g = gradient(p.gradient);
      if (g) s['background-image'] = g;
      const sh = shadows(p.shadows);
      if (sh) s['box-shadow'] = sh;
      if (Array.isArray(p.align)) {
        s['justify-items'] = alignToFlex(p.align[0]);
        s['align-items'] = alignToFlex(p.align[1]);
      }
      break;
    }
    case 'flex': {
      const dir = flexDirection(p);
      s.display = 'flex';
      s['flex-direction'] = dir;
      s['justify-content'] = MAIN[p.main] ?? 'flex-start';
      s['align-items'] = CROSS[p.cross] ?? 'center';
      if (typeof p.gap === 'number') s.gap = `${p.gap}px`;
      if (p.wrap) {
        // A wrap: full runs go on below; `runGap` lies between the runs.
        s['flex-wrap'] = 'wrap';
        delete s.gap;
        s['column-gap'] = typeof p.gap === 'number' ? `${p.gap}px` : '0px';
        s['row-gap'] = typeof p.runGap === 'number' ? `${p.runGap}px` : '0px';
        s['align-content'] = 'flex-start';
      }
      if (p.textDirection === 'rtl' || p.textDirection === 'ltr') s.direction = p.textDirection;
      if (p.mainSize !== 'min') {
        // Take the whole main axis the parent offers.
        if ((pt === 'flex' || pt === 'scroll') && parent && flexDirection(parent.props) === dir
          && !(pt === 'scroll')) {
          if (!s.flex && p.width === undefined && p.height === undefined) s['flex-grow'] = '1';
        } else if ((pt === 'flex') && parent && flexDirection(parent.props) !== dir) {
          if (!p.alignSelf) s['align-self'] = 'stretch';
        } else if (GRID_PARENTS.has(pt)) {
          if (dir === 'row') s['justify-self'] = 'stretch'; else s['align-self'] = 'stretch';
        }
      }
      break;
    }
    case 'stack': {
      s.display = 'grid';
      s['grid-template-rows'] = 'minmax(0, 1fr)';  // as a box: never past its own max height
      s.position = s.position ?? 'relative';
      if (Array.isArray(p.align)) {
        s['justify-items'] = alignToFlex(p.align[0]);
        s['align-items'] = alignToFlex(p.align[1]);
      } else {
        s['justify-items'] = 'start';
        s['align-items'] = 'start';
      }
      if (p.fit === 'expand') {
        s['justify-items'] = 'stretch';
        s['align-items'] = 'stretch';
        if (GRID_PARENTS.has(pt)) { s['justify-self'] = 'stretch'; s['align-self'] = 'stretch'; }
      }
      break;
    }
    case 'text': {
      textStyle(p.style, s);
      s['white-space'] = 'pre-wrap';
      // A word longer than its line breaks where the line ends, as the app's text is laid out:
      // it never runs past its box into what stands beside it.
      s['overflow-wrap'] = 'anywhere';
      if (p.align) s['text-align'] = p.align === 'justify' ? 'justify' : p.align;
      if (p.direction === 'rtl' || p.direction === 'ltr') s.direction = p.direction;
      if (typeof p.maxLines === 'number' && p.maxLines > 0) {
        s.display = '-webkit-box';
        s['-webkit-box-orient'] = 'vertical';
        s['-webkit-line-clamp'] = String(p.maxLines);
        s.overflow = 'hidden';
        if (p.overflow === 'ellipsis') s['text-overflow'] = 'ellipsis';
        if (p.maxLines === 1 && (p.overflow === 'ellipsis' || p.overflow === 'fade')) {
          s.display = 'block';
          s['white-space'] = 'pre';
          delete s['-webkit-line-clamp'];
        }
      }
      if (p.selectable === true) s['user-select'] = 'text';
      break;
    }
    case 'icon': {
      const size = typeof p.size === 'number' ? p.size : 24;
      s.width = s.width ?? `${size}px`;
      s.height = s.height ?? `${size}px`;
      s['font-size'] = `${size}px`;
      s['line-height'] = '1';
      s.display = 'inline-flex';
      s['align-items'] = 'center';
      s['justify-content'] = 'center';
      if (p.color) s.color = cssColor(p.color);
      // Arrows and carets along the reading direction point the other way under right to left.
      if (p.matchTextDirection === true && p.dir === 'rtl') s.transform = `${s.transform ? `${s.transform} ` : ''}scaleX(-1)`;
      break;
    }
    case 'image': {
      if (corners(p.radius)) { s['border-radius'] = corners(p.radius); s.overflow = 'hidden'; }
      const fits = { cover: 'cover', contain: 'contain', fill: 'fill', none: 'none', fitWidth: 'cover', fitHeight: 'cover' };
      s['object-fit'] = fits[p.fit] ?? 'contain';
      s.display = 'block';
      break;
    }
    case 'scroll': {
      const horizontal = p.direction === 'horizontal';
      s.display = 'flex';
      s['flex-direction'] = horizontal ? (p.reverse ? 'row-reverse' : 'row') : (p.reverse ? 'column-reverse' : 'column');
      s['align-items'] = 'stretch';
      s[horizontal ? 'overflow-x' : 'overflow-y'] = p.physics === 'never' ? 'hidden' : 'auto';
      s[horizontal ? 'overflow-y' : 'overflow-x'] = 'hidden';
      // A view keeps its own overscroll along its axis; a sideways swipe over a list still reaches
      // the page view around it.
      s[horizontal ? 'overscroll-behavior-x' : 'overscroll-behavior-y'] = p.physics === 'clamp' ? 'none' : 'contain';
      applyEdges(s, 'padding', p.padding);
      // A page view snaps to its pages, except while the app slides it (its steps lie between them).
      if (p.snap === 'page' && p.sliding !== true) s['scroll-snap-type'] = `${horizontal ? 'x' : 'y'} mandatory`;
      if (GRID_PARENTS.has(pt)) { s['justify-self'] = 'stretch'; s['align-self'] = 'stretch'; }
      if (pt === 'flex' && parent && flexDirection(parent.props) === (horizontal ? 'row' : 'column') && !s.flex
        && p[horizontal ? 'width' : 'height'] === undefined) {
        s.flex = '1 1 0px';
        s['min-width'] = '0';
        s['min-height'] = '0';
      }
      break;
    }
    case 'input': {
      textStyle(p.style, s);
      s.border = 'none';
      s.outline = 'none';
      s.background = 'transparent';
      s.padding = '0';
      s.margin = '0';
      s.resize = 'none';
      s['min-width'] = s['min-width'] ?? '0';
      if (p.color) s['caret-color'] = cssColor(p.color);
      if (!s.width && (pt === 'flex') && parent && flexDirection(parent.props) === 'row' && !s.flex) {
        s.flex = '1 1 0px';
      }
      break;
    }
    case 'richtext': {
      textStyle(p.style, s);
      applyEdges(s, 'padding', p.padding);
      s.outline = 'none';
      s['min-height'] = '0';
      s['overflow-y'] = 'auto';
      s['box-sizing'] = 'border-box';
      if (p.codeFont) s['--rt-code-font'] = String(p.codeFont);
      if (p.codeBackground) s['--rt-code-bg'] = cssColor(p.codeBackground);
      if (p.dividerColor) s['--rt-rule'] = cssColor(p.dividerColor);
      break;
    }
    case 'qr': {
      const size = typeof p.size === 'number' ? p.size : 160;
      s.width = s.width ?? `${size}px`;
      s.height = s.height ?? `${size}px`;
      s.display = 'block';
      break;
    }
    case 'toggle':
    case 'slider':
    case 'progress':
    case 'lottie':
    case 'paint':
      s.display = s.display ?? 'block';
      break;
    case 'webview':
      s.display = 'block';
      s.border = 'none';
      if (GRID_PARENTS.has(pt)) { s['justify-self'] = 'stretch'; s['align-self'] = 'stretch'; }
      if (pt === 'flex' && !s.flex && !s.height) { s.flex = '1 1 0px'; s['align-self'] = 'stretch'; }
      break;
    case 'overlay':
      // The screen is the containing block of fixed elements (it has a transform).
      s.position = 'fixed';
      s.inset = '0';
      s.display = 'grid';
      s['z-index'] = '10';
      if (p.barrier) s['background-color'] = cssColor(p.barrier);
      break;
    default:
      break;
  }
  // Pages covered by an opaque page stay in the tree (their state lives on) but are not drawn.
  if (p.offstage === true) s.display = 'none';
  return s;
}

export function toCssText(s) {
  let out = '';
  for (const [k, v] of Object.entries(s)) {
    if (v === undefined || v === null || v === '') continue;
    out += `${k}:${v};`;
  }
  return out;
}
