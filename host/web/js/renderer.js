// Draws the render tree the host sends as DOM elements, applies its patches, and reports the
// layout facts the app asks for (scroll metrics, sizes). Gestures live in gestures.js.

import { childrenStyleChanged, nodeStyle, toCssText, cssColor, textStyle } from './styles.js';
import { drawLottie, stopLottie } from './lottie.js';
import { createRichText, updateRichText, MAX_UNECHOED_VALUES } from './richtext.js';
import { CollapsingHeaders } from './collapse.js';

const TYPES = new Set(['box', 'flex', 'stack', 'text', 'icon', 'image', 'scroll', 'input', 'toggle',
  'slider', 'progress', 'webview', 'paint', 'lottie', 'qr', 'overlay', 'richtext']);

// Types whose element style depends on the parent's props (flex direction etc.).
const CONTAINERS = new Set(['box', 'flex', 'stack', 'scroll', 'overlay']);

class PatchError extends Error {}

export class Renderer {
  // screen: the element the root is drawn in.
  // hooks: { sendEvent(id, event, data), log(level, text), resolveUrl(src),
  //          onWebviewMessage(id, channel, message), onWebviewLoaded(id, url),
  //          onWebviewStarted(id, url), onWebviewFailed(id, url, description) }
  constructor(screen, hooks) {
    this.screen = screen;
    this.hooks = hooks;
    this.nodes = new Map();
    this.root = null;
    this.frame = -1;
    this.patching = false;
    this.rootRec = { type: 'root', props: {}, el: screen };
    this.resizeObserver = new ResizeObserver((entries) => this.onResize(entries));
    this.scrollQueued = new Set();
    this.scrollTargets = new Set();
    // Nodes made with a transition whose first style the page has not computed yet.
    this.unsettled = new Set();
    // Scroll views whose scrolling the app hears (pruned as they go).
    this.scrollReporters = new Set();
    this.lastScroll = new Map();
    this.lastLayout = new Map();
    this.paintQueued = new Set();
    // Decoded images by source (see decodeImage).
    this.decodedImages = new Map();
    // Headers the scroll views below them scroll away first.
    this.collapsing = new CollapsingHeaders(this);
    window.addEventListener('message', (e) => this.onFrameMessage(e));
    // Selection regions (nodes listing "selection"): the app hears what is selected in them.
    this.selectionRec = null;
    this.selectionQueued = false;
    document.addEventListener('selectionchange', () => this.queueSelection());
    // While a rich-text field has the focus, a press on anything that takes no focus (its toolbar,
    // a button) leaves the focus and the selection in the field, as the phone's keyboard stays up.
    for (const type of ['pointerdown', 'mousedown']) {
      screen.addEventListener(type, (e) => {
        const active = document.activeElement;
        if (!active || active.dataset?.type !== 'richtext' || !(e.target instanceof Element)) return;
        if (active.contains(e.target) || e.target.closest('input, textarea, select, [contenteditable="true"], [tabindex]')) return;
        e.preventDefault();
      });
    }
    screen.addEventListener('contextmenu', (e) => {
      if (this.selectionRegionOf(e.target)) e.preventDefault();  // the app draws the menu
    });
  }

  // ---- whole trees and patches -------------------------------------------------------------

  // Draws a whole new tree. A tree that cannot be built leaves the screen as it was.
  setTree(rootJson, frame) {
    const focus = this.saveFocus();
    const oldNodes = this.nodes;
    this.patching = true;
    try {
      this.nodes = new Map();
      let rec;
      try {
        rec = this.build(rootJson, null);
      } catch (e) {
        this.nodes = oldNodes;
        throw e;
      }
      for (const r of oldNodes.values()) this.unobserve(r);
      this.lastScroll.clear();
      this.lastLayout.clear();
      this.screen.replaceChildren(rec.el);
      this.root = rec;
      this.queueScrollTargets();
      this.frame = frame;
    } finally {
      this.patching = false;
    }
    this.restoreFocus(focus);
    this.afterChange();
  }

  // Applies the ops in order. A bad op is logged and skipped; the others still apply.
  applyPatch(ops, frame) {
    if (!Array.isArray(ops)) throw new PatchError('patch without an ops list');
    const focus = this.saveFocus();
    this.patching = true;
    let failed = 0;
    try {
      for (const op of ops) {
        try {
          this.applyOp(op);
        } catch (e) {
          failed += 1;
          this.hooks.log('error', `patch op ignored (${e.message}): ${JSON.stringify(op).slice(0, 200)}`);
        }
      }
      this.queueScrollTargets();
      this.frame = frame;
    } finally {
      this.patching = false;
    }
    this.restoreFocus(focus);
    this.afterChange();
    return failed;
  }

  applyOp(op) {
    if (!op || typeof op !== 'object') throw new PatchError('not an object');
    const rec = this.nodes.get(op.id);
    if (!rec) throw new PatchError(`unknown node ${op.id}`);
    switch (op.op) {
      case 'props': {
        // A node made since the page last computed its styles, with a transition: its first style
        // is computed now, so that the change transitions from it (the app draws an entering view
        // at its starting pose for one frame, and at rest from the next, which may come before
        // the page's next frame).
        if (this.unsettled.delete(rec)) getComputedStyle(rec.el).opacity;
        const old = rec.props;
        const next = { ...old };
        if (op.set && typeof op.set === 'object') Object.assign(next, op.set);
        if (Array.isArray(op.unset)) for (const k of op.unset) delete next[k];
        rec.props = next;
        this.refresh(rec, old);
        // A node kept offstage and shown again has no style to run a transition from either.
        if (old.offstage === true && next.offstage !== true && next.transition) this.settleFirstStyle(rec);
        break;
      }
      case 'events': {
        if (!Array.isArray(op.events)) throw new PatchError('events is not a list');
        rec.events = new Set(op.events);
        this.hookEvents(rec);
        break;
      }
      case 'children':
        this.setChildren(rec, op.children);
        break;
      case 'replace':
        this.replaceNode(rec, op.node);
        break;
      default:
        throw new PatchError(`unknown op ${op.op}`);
    }
  }

  setChildren(rec, list) {
    if (!Array.isArray(list)) throw new PatchError('children is not a list');
    // Check the whole list first so a bad entry leaves the node as it was.
    const seen = new Set();
    for (const c of list) {
      if (typeof c === 'number') {
        const child = this.nodes.get(c);
        if (!child) throw new PatchError(`unknown child ${c}`);
        if (this.isAncestorOrSelf(child, rec)) throw new PatchError(`child ${c} would contain its parent`);
        if (seen.has(c)) throw new PatchError(`child ${c} listed twice`);
        seen.add(c);
      } else if (!c || typeof c !== 'object') {
        throw new PatchError('child is neither an id nor a node');
      }
    }
    const kept = new Set(list.filter((c) => typeof c === 'number'));
    for (const old of rec.children) {
      // A kept node may sit below a removed one (a grandchild moved up): it is spared.
      if (!kept.has(old)) this.destroy(this.nodes.get(old), false, kept);
    }
    const next = [];
    // A child new to this node (moved from another) is styled for it; a child made here already
    // is, and one that stays has its style from this same parent.
    const moved = [];
    let failure = null;
    for (const c of list) {
      if (typeof c === 'number') {
        const child = this.nodes.get(c);
        if (child.parent !== rec.id) {
          if (child.parent !== null) {
            const from = this.nodes.get(child.parent);
            if (from) from.children = from.children.filter((x) => x !== c);
          }
          moved.push(child);
        }
        child.parent = rec.id;
        next.push(child);
      } else {
        try {
          next.push(this.build(c, rec));
        } catch (e) {
          failure = failure ?? e; // the other children still go in; the op is reported
        }
      }
    }
    rec.children = next.map((c) => c.id);
    this.placeChildren(rec, next.map((c) => c.el));
    for (const child of moved) this.restyleForParent(child);
    if (failure) throw failure;
  }

  replaceNode(rec, json) {
    const parent = rec.parent === null ? null : this.nodes.get(rec.parent);
    // Take the old subtree out of the map (the new one may reuse its ids), and put it back if
    // the new node cannot be built.
    const old = [];
    const collect = (r) => { old.push(r); for (const c of r.children) collect(this.nodes.get(c)); };
    collect(rec);
    for (const r of old) this.nodes.delete(r.id);
    let fresh;
    try {
      fresh = this.build(json, parent);
    } catch (e) {
      for (const r of old) this.nodes.set(r.id, r);
      throw e;
    }
    for (const r of old) {
      this.unobserve(r);
      if (!this.nodes.has(r.id)) {
        this.lastScroll.delete(r.id);
        this.lastLayout.delete(r.id);
      }
    }
    rec.el.replaceWith(fresh.el);
    if (parent) {
      parent.children = parent.children.map((c) => (c === rec.id ? fresh.id : c));
    } else {
      this.root = fresh;
    }
  }

  // Moves the DOM children into the given order, touching only the elements that are out of place.
  placeChildren(rec, els) {
    const box = rec.el;
    let ref = null;
    for (let i = els.length - 1; i >= 0; i -= 1) {
      const el = els[i];
      if (el.parentNode !== box || el.nextSibling !== ref) box.insertBefore(el, ref);
      ref = el;
    }
    // Anything before the first listed element is stale.
    while (box.firstChild && box.firstChild !== ref) box.removeChild(box.firstChild);
  }

  isAncestorOrSelf(a, b) {
    for (let r = b; r; r = r.parent === null ? null : this.nodes.get(r.parent)) {
      if (r === a) return true;
    }
    return false;
  }

  // ---- building and tearing down ---------------------------------------------------------------

  build(json, parent) {
    if (!json || typeof json !== 'object') throw new PatchError('node is not an object');
    if (!Number.isInteger(json.id)) throw new PatchError('node without an integer id');
    if (typeof json.type !== 'string') throw new PatchError(`node ${json.id} without a type`);
    if (this.nodes.has(json.id)) throw new PatchError(`node ${json.id} already exists`);
    if (!TYPES.has(json.type)) this.hooks.log('warn', `unknown node type "${json.type}" drawn as a box`);
    const rec = {
      id: json.id,
      type: TYPES.has(json.type) ? json.type : 'box',
      props: json.props && typeof json.props === 'object' ? { ...json.props } : {},
      events: new Set(Array.isArray(json.events) ? json.events : []),
      children: [],
      parent: parent ? parent.id : null,
      el: null,
      pending: [],
    };
    rec.el = this.createElement(rec);
    rec.el.dataset.id = String(rec.id);
    rec.el.dataset.type = rec.type;
    this.nodes.set(rec.id, rec);
    try {
      if (Array.isArray(json.children)) {
        for (const c of json.children) {
          const child = this.build(c, rec);
          rec.children.push(child.id);
          rec.el.appendChild(child.el);
        }
      }
    } catch (e) {
      this.destroy(rec, true);
      throw e;
    }
    this.refresh(rec, null, parent);
    this.hookEvents(rec);
    // A node made with a transition starts it from the style it was made with: that style has
    // to be computed before the next patch changes it (see unsettled).
    if (rec.props.transition) this.settleFirstStyle(rec);
    return rec;
  }

  // The node's style is computed before the next patch changes it (at the latest with the page's
  // next frame), so that a transition runs from the style it shows now.
  settleFirstStyle(rec) {
    if (this.unsettled.size === 0) requestAnimationFrame(() => this.unsettled.clear());
    this.unsettled.add(rec);
  }

  destroy(rec, keepElement = false, spare = null) {
    if (!rec) return;
    for (const c of rec.children) {
      if (spare && spare.has(c)) continue;
      this.destroy(this.nodes.get(c), true, spare);
    }
    this.unobserve(rec);
    if (rec.lottie) stopLottie(rec);
    if (rec.audio) rec.audio = null;
    if (rec.web) this.endWebview(rec);
    this.nodes.delete(rec.id);
    this.lastScroll.delete(rec.id);
    this.lastLayout.delete(rec.id);
    if (!keepElement) rec.el.remove();
  }

  unobserve(rec) {
    if (rec.observed) {
      this.resizeObserver.unobserve(rec.el);
      rec.observed = false;
    }
  }

  createElement(rec) {
    switch (rec.type) {
      case 'text': return document.createElement('div');
      case 'icon': return document.createElement('span');
      case 'image': {
        const img = document.createElement('img');
        img.draggable = false;
        img.alt = '';
        return img;
      }
      case 'input': return this.createInput(rec);
      case 'richtext': return createRichText(rec, this);
      case 'toggle': {
        const el = document.createElement('div');
        el.tabIndex = 0;
        el.addEventListener('click', () => this.onToggle(rec));
        el.addEventListener('keydown', (e) => {
          if (e.key === ' ' || e.key === 'Enter') { e.preventDefault(); this.onToggle(rec); }
        });
        return el;
      }
      case 'slider': {
        const el = document.createElement('input');
        el.type = 'range';
        el.addEventListener('input', () => {
          if (rec.events.has('slide')) this.hooks.sendEvent(rec.id, 'slide', { value: Number(el.value) });
        });
        // Released: the end of the slide.
        el.addEventListener('change', () => {
          if (rec.events.has('dragEnd')) this.hooks.sendEvent(rec.id, 'dragEnd', { value: Number(el.value) });
        });
        return el;
      }
      case 'progress': return document.createElement('div');
      case 'webview': {
        const el = document.createElement('iframe');
        el.setAttribute('sandbox', WEBVIEW_SANDBOX);
        el.setAttribute('referrerpolicy', 'no-referrer');
        rec.web = { mode: 'idle', gen: 0, pdfUrl: null, timer: null, retry: null };
        el.addEventListener('load', () => this.onWebviewFrameLoad(rec));
        return el;
      }
      case 'paint':
      case 'qr': return document.createElement('canvas');
      default: return document.createElement('div');
    }
  }

  createInput(rec) {
    const el = document.createElement(rec.props.multiline ? 'textarea' : 'input');
    el.spellcheck = false;
    el.addEventListener('input', () => {
      if (!rec.events.has('change')) return;
      rec.pending.push(el.value);
      if (rec.pending.length > MAX_UNECHOED_VALUES) rec.pending.shift();
      this.hooks.sendEvent(rec.id, 'change', { value: el.value, selection: [el.selectionStart, el.selectionEnd] });
    });
    el.addEventListener('keydown', (e) => {
      if (rec.events.has('key')) {
        this.hooks.sendEvent(rec.id, 'key', { key: e.key, shift: e.shiftKey, ctrl: e.ctrlKey, meta: e.metaKey, alt: e.altKey });
      }
      if (e.key === 'Enter' && !e.isComposing && (!rec.props.multiline || rec.props.action === 'send') && !e.shiftKey) {
        e.preventDefault();
        if (rec.events.has('submit')) this.hooks.sendEvent(rec.id, 'submit', { value: el.value });
      }
    });
    el.addEventListener('focus', () => {
      rec.appBlurred = false;
      if (!this.patching && rec.events.has('focus')) this.hooks.sendEvent(rec.id, 'focus', {});
      this.hooks.onInputFocus?.(true);
    });
    el.addEventListener('blur', () => {
      if (this.patching) return;
      if (rec.events.has('blur')) this.hooks.sendEvent(rec.id, 'blur', {});
      this.hooks.onInputFocus?.(false);
    });
    return el;
  }

  onToggle(rec) {
    if (rec.props.enabled === false) return;
    if (rec.events.has('toggle')) {
      const v = rec.props.kind === 'radio' ? true : !rec.props.value;
      this.hooks.sendEvent(rec.id, 'toggle', { value: v });
    }
  }

  // ---- props -----------------------------------------------------------------------------------

  refresh(rec, oldProps, parentRec) {
    if (rec.type === 'input' && oldProps && !!oldProps.multiline !== !!rec.props.multiline) {
      const wasFocused = document.activeElement === rec.el;
      const fresh = this.createInput(rec);
      fresh.dataset.id = String(rec.id);
      fresh.dataset.type = rec.type;
      fresh.value = rec.el.value;
      this.unobserve(rec);
      rec.el.replaceWith(fresh);
      rec.el = fresh;
      rec.appliedStyle = undefined;
      this.hookEvents(rec);
      if (wasFocused) fresh.focus();
    }
    this.restyle(rec, parentRec);
    this.updateContent(rec, oldProps ?? {});
    if (oldProps && rec.events.has('selection')) this.selectionRequests(rec, oldProps);
    if (oldProps && CONTAINERS.has(rec.type) && childrenStyleChanged(oldProps, rec.props)) {
      for (const c of rec.children) this.restyleForParent(this.nodes.get(c));
    }
  }

  // A style that comes out as the one in place is not set again (a props change that moves no
  // style, such as a scroll offset, costs the browser no parse); what is not a function of the
  // style alone is brought up to date all the same.
  restyle(rec, parentRec) {
    const style = this.styleOf(rec, parentRec);
    if (style.applied === rec.appliedStyle) this.extraStyle(rec);
    else this.applyStyle(rec, style);
  }

  // The node's style as its props and its parent make it, and what it is compared by: an icon's
  // artwork lives in its style too.
  styleOf(rec, parentRec) {
    const parent = parentRec ?? (rec.parent === null ? this.rootRec : this.nodes.get(rec.parent));
    const css = toCssText(nodeStyle(rec, parent ?? this.rootRec));
    return { css, applied: rec.type === 'icon' ? `${css}|${rec.props.src}|${JSON.stringify(rec.props.color)}` : css };
  }

  applyStyle(rec, { css, applied }) {
    rec.el.style.cssText = css;
    rec.appliedStyle = applied;
    this.extraStyle(rec);
    // An icon's artwork lives in its style: a restyle (its parent changed) must draw it again.
    if (rec.type === 'icon') this.drawIcon(rec);
  }

  // A node whose own props did not change, restyled for its parent's sake (a patch restyles every
  // child of a node it changes or lists): a style that comes out as it was is kept, since setting
  // it again costs the browser a parse and a style pass.
  restyleForParent(rec) {
    const style = this.styleOf(rec);
    if (style.applied !== rec.appliedStyle) this.applyStyle(rec, style);
  }

  // A glyph of an icon font, or an SVG drawn in the icon's colour (as a mask) or as it is.
  drawIcon(rec) {
    const p = rec.props;
    const el = rec.el;
    const src = typeof p.src === 'string' ? p.src : '';
    const cp = /^codepoint:([^:]*):([0-9a-fA-F]{1,6})$/.exec(src);
    if (cp) {
      el.textContent = String.fromCodePoint(parseInt(cp[2], 16));
      el.style.fontFamily = `"${cp[1].replace(/"/g, '')}"`;
    } else if (src) {
      const url = this.hooks.resolveUrl(src);
      el.textContent = '';
      if (p.color) {
        el.style.backgroundColor = cssColor(p.color);
        el.style.webkitMaskImage = `url("${url}")`;
        el.style.maskImage = `url("${url}")`;
        el.style.maskSize = 'contain';
        el.style.webkitMaskSize = 'contain';
        el.style.maskRepeat = 'no-repeat';
        el.style.webkitMaskRepeat = 'no-repeat';
        el.style.maskPosition = 'center';
        el.style.webkitMaskPosition = 'center';
      } else {
        el.style.backgroundImage = `url("${url}")`;
        el.style.backgroundSize = 'contain';
        el.style.backgroundRepeat = 'no-repeat';
        el.style.backgroundPosition = 'center';
      }
    }
  }

  // A node whose colour-blend key changes (the app's light or dark theme) blends every colour
  // under it from the old to the new over the given time, instead of switching in one frame.
  blendColors(rec, old) {
    const now = rec.props.colorBlend;
    const before = old.colorBlend;
    if (!now || !before || now.key === before.key) return;
    const timing = `${Math.max(0, Number(now.duration) || 0)}ms ${now.curve || 'linear'}`;
    colorBlendRule(timing);
    const el = rec.el;
    el.dataset.colorBlend = timing;
    clearTimeout(rec.colorBlendTimer);
    rec.colorBlendTimer = setTimeout(() => {
      if (el.dataset.colorBlend === timing) delete el.dataset.colorBlend;
    }, (Number(now.duration) || 0) + 50);
  }

  // Styles that are not a function of props alone.
  extraStyle(rec) {
    const el = rec.el;
    el.style.cursor = hasGesture(rec) && rec.type !== 'input' && rec.type !== 'richtext' ? 'pointer' : '';
    if (hasDrag(rec)) el.style.touchAction = 'none';
    else if (rec.type !== 'scroll') el.style.touchAction = '';
    // Layout-only containers are not hit themselves: a press on their empty area reaches what is
    // behind them (an overlay's barrier, say), as only painted or listening boxes take presses.
    el.style.pointerEvents = isTransparent(rec) ? 'none' : '';
    if (rec.props.semanticsLabel) el.setAttribute('aria-label', String(rec.props.semanticsLabel));
    else el.removeAttribute('aria-label');
    // The reading direction under a right-to-left part of the app: rows, start/end alignment,
    // directional insets and the text's own bidi order follow it.
    if (rec.props.dir === 'rtl' || rec.props.dir === 'ltr') el.dir = rec.props.dir;
    else el.removeAttribute('dir');
    if (rec.props.key !== undefined) el.dataset.key = String(rec.props.key);
    else delete el.dataset.key;
    if (rec.events.has('selection')) el.style.userSelect = 'text';
    this.collapsing.style(rec);
  }

  updateContent(rec, old) {
    const p = rec.props;
    const el = rec.el;
    if (p.colorBlend || old.colorBlend) this.blendColors(rec, old);
    switch (rec.type) {
      case 'text': {
        if (p.text === old.text && p.spans === old.spans) break;
        if (Array.isArray(p.spans)) {
          el.replaceChildren(...p.spans.map((sp) => {
            const span = document.createElement('span');
            span.textContent = sp && sp.text !== undefined ? String(sp.text) : '';
            const css = textStyle(sp && sp.style, {});
            // A run under a tap recognizer: a press on it goes out as "spanTap" {span: n}.
            if (sp && Number.isInteger(sp.tap)) {
              span.dataset.spanTap = String(sp.tap);
              css.cursor = 'pointer';
            }
            span.style.cssText = toCssText(css);
            return span;
          }));
        } else {
          el.textContent = p.text === undefined || p.text === null ? '' : String(p.text);
        }
        break;
      }
      case 'icon': this.drawIcon(rec); break;
      case 'image': {
        const url = this.hooks.resolveUrl(p.src);
        if (el.getAttribute('src') !== url) {
          if (url) el.setAttribute('src', url); else el.removeAttribute('src');
        }
        if (p.src !== old.src) this.decodeImage(rec);
        break;
      }
      case 'input': this.updateInput(rec, old); break;
      case 'richtext': updateRichText(rec, old); break;
      case 'toggle': this.drawToggle(rec); break;
      case 'slider': {
        el.min = String(p.min ?? 0);
        el.max = String(p.max ?? 1);
        el.step = p.divisions ? String(((p.max ?? 1) - (p.min ?? 0)) / p.divisions) : 'any';
        el.disabled = p.enabled === false;
        if (document.activeElement !== el || old.value !== p.value) el.value = String(p.value ?? p.min ?? 0);
        if (p.activeColor) el.style.accentColor = cssColor(p.activeColor);
        break;
      }
      case 'progress': this.drawProgress(rec); break;
      case 'scroll': {
        if (typeof p.offsetRequest === 'number') rec.appliedRequest = p.offsetRequest;
        if (typeof p.offsetPages === 'number') {
          if (p.offsetPages !== old.offsetPages || p.offsetRequest !== old.offsetRequest) this.scrollToPages(rec, p.offsetPages);
        } else {
          rec.pagesTarget = undefined;
          if (typeof p.offset === 'number' && (p.offset !== old.offset || p.offsetRequest !== old.offsetRequest)) this.scrollTo(rec, p.offset);
        }
        break;
      }
      case 'webview': this.updateWebview(rec, old); break;
      case 'paint': this.paintQueued.add(rec.id); break;
      case 'qr': this.paintQueued.add(rec.id); break;
      case 'lottie': drawLottie(rec, p, this.hooks); break;
      case 'overlay': {
        el.setAttribute('role', 'dialog');
        // A route on its way out lets presses through to the page it uncovers.
        if (p.leaving === true) el.dataset.leaving = ''; else delete el.dataset.leaving;
        break;
      }
      default: break;
    }
  }

  updateInput(rec, old) {
    const p = rec.props;
    const el = rec.el;
    if (el.tagName === 'INPUT') {
      const types = { email: 'email', number: 'text', url: 'url', text: 'text', multiline: 'text' };
      const t = p.obscure ? 'password' : (types[p.keyboard] ?? 'text');
      if (el.type !== t) el.type = t;
    }
    const modes = { number: 'decimal', email: 'email', url: 'url' };
    if (modes[p.keyboard]) el.inputMode = modes[p.keyboard]; else el.removeAttribute('inputmode');
    const hints = { done: 'done', search: 'search', next: 'next', send: 'send' };
    if (hints[p.action]) el.enterKeyHint = hints[p.action];
    el.placeholder = p.placeholder ?? '';
    if (el.tagName === 'INPUT') requestAnimationFrame(() => fitPlaceholder(el));
    el.disabled = p.enabled === false;
    el.readOnly = p.readOnly === true;
    if (typeof p.maxLength === 'number' && p.maxLength > 0) el.maxLength = p.maxLength; else el.removeAttribute('maxlength');
    const caps = { words: 'words', sentences: 'sentences', characters: 'characters', none: 'off' };
    el.autocapitalize = caps[p.capitalization] ?? 'off';
    // Autofill hints in the browser's autocomplete tokens ("email", "name", ...).
    if (Array.isArray(p.autofill) && p.autofill.length) el.autocomplete = p.autofill.join(' ');
    else el.removeAttribute('autocomplete');
    // A field that asks for no correction and no suggestions gets neither spelling marks nor
    // corrections; others keep the browser's defaults.
    if (p.autocorrect === false) el.setAttribute('autocorrect', 'off'); else el.removeAttribute('autocorrect');
    if (p.autocorrect === false || p.suggestions === false) el.spellcheck = false; else el.removeAttribute('spellcheck');
    if (el.tagName === 'TEXTAREA') {
      el.rows = Math.max(1, p.minLines ?? 1);
      if (typeof p.maxLines === 'number') el.style.maxHeight = `${p.maxLines * 1.4}em`;
    }
    if (p.placeholderStyle && p.placeholderStyle.color) {
      el.style.setProperty('--placeholder-color', cssColor(p.placeholderStyle.color));
    }

    // The value: ignore echoes of what the user already typed, apply anything else.
    if (p.value !== undefined && p.value !== old.value) {
      const v = String(p.value ?? '');
      const i = rec.pending.indexOf(v);
      if (i >= 0) {
        rec.pending.splice(0, i + 1);
        if (rec.pending.length === 0 && el.value !== v) this.setInputValue(rec, v);
      } else if (el.value !== v) {
        rec.pending = [];
        this.setInputValue(rec, v);
      } else {
        rec.pending = [];
      }
    } else if (p.value !== undefined && el.value !== String(p.value) && rec.pending.length === 0
      && old.value === undefined) {
      this.setInputValue(rec, String(p.value));
    }
    if (Array.isArray(p.selection) && p.selection.length === 2 && rec.pending.length === 0
      && JSON.stringify(p.selection) !== JSON.stringify(old.selection)) {
      const [b, e] = p.selection;
      if (b >= 0 && e >= 0) {
        try { el.setSelectionRange(Math.min(b, e), Math.max(b, e), b > e ? 'backward' : 'forward'); } catch { /* hidden type */ }
      }
    }
    if (p.focused === true && old.focused !== true) this.focusSoon(el);
    // The app let go of the field (its return key, a tap beside it): the page's focus and the
    // keyboard go with it.
    if (p.focused !== true && old.focused === true && document.activeElement === el) {
      el.blur();
      rec.appBlurred = true;
      this.hooks.onInputFocus?.(false);
    }
    if (p.autofocus === true && old.autofocus === undefined && !rec.autofocused) {
      rec.autofocused = true;
      this.focusSoon(el);
    }
  }

  setInputValue(rec, v) {
    const el = rec.el;
    const focused = document.activeElement === el;
    const atEnd = el.selectionStart === el.value.length;
    const start = el.selectionStart;
    el.value = v;
    if (focused && !Array.isArray(rec.props.selection)) {
      const pos = atEnd ? v.length : Math.min(start ?? v.length, v.length);
      el.setSelectionRange(pos, pos);
    }
  }

  // A field that asks for the focus takes it once the frame that shows it has been drawn (or after
  // 100 ms, when no frame comes sooner): focusing lays the page out at once, and brings the
  // keyboard up, which the frame need not wait for. Where the focus has moved meanwhile (the user
  // chose another field, or left the one that had it) it stays where it went.
  focusSoon(el) {
    const before = document.activeElement;
    if (before === el) return;
    let done = false;
    const focus = () => {
      if (done) return;
      done = true;
      if (!el.isConnected || document.activeElement === el) return;
      const now = document.activeElement;
      // A field the patch removed lost the focus to the page: that is no choice of the user's.
      const untouched = now === before || (!before?.isConnected && (!now || now === document.body));
      if (untouched) el.focus({ preventScroll: true });
    };
    requestAnimationFrame(() => setTimeout(focus, 0));
    setTimeout(focus, 100);
  }

  drawToggle(rec) {
    const p = rec.props;
    const el = rec.el;
    const kind = ['switch', 'checkbox', 'radio'].includes(p.kind) ? p.kind : 'switch';
    el.className = `toggle toggle-${kind}${p.value ? ' on' : ''}${p.enabled === false ? ' disabled' : ''}`;
    el.setAttribute('role', kind);
    el.setAttribute('aria-checked', p.value ? 'true' : 'false');
    if (!el.firstChild) el.appendChild(document.createElement('span')).className = 'knob';
    el.style.setProperty('--active', cssColor(p.activeColor) ?? '#34c759');
    el.style.setProperty('--inactive', cssColor(p.inactiveColor) ?? 'rgba(120,120,128,0.32)');
  }

  drawProgress(rec) {
    const p = rec.props;
    const el = rec.el;
    const determinate = typeof p.value === 'number';
    const color = cssColor(p.color) ?? '#007aff';
    const track = cssColor(p.trackColor) ?? 'rgba(120,120,128,0.2)';
    if (p.kind === 'linear') {
      el.className = `progress-linear${determinate ? '' : ' indeterminate'}`;
      el.style.backgroundColor = track;
      el.style.height = el.style.height || `${p.strokeWidth ?? 4}px`;
      let bar = el.firstChild;
      if (!bar || bar.tagName !== 'DIV') { el.replaceChildren(); bar = el.appendChild(document.createElement('div')); }
      bar.style.backgroundColor = color;
      bar.style.width = determinate ? `${Math.max(0, Math.min(1, p.value)) * 100}%` : '';
    } else {
      // The circle fills the sized box it sits in (a toolkit's indicator takes its parent's
      // constraints); on its own it is 36 px.
      const box = this.parentOf(rec);
      const boxSize = box && box.type === 'box' && typeof box.props.width === 'number' && typeof box.props.height === 'number'
        ? Math.min(box.props.width, box.props.height) : 0;
      const size = parseFloat(el.style.width) || boxSize || 36;
      const sw = p.strokeWidth ?? 4;
      const r = (size - sw) / 2;
      const c = 2 * Math.PI * r;
      el.className = `progress-circular${determinate ? '' : ' indeterminate'}`;
      el.style.width = `${size}px`;
      el.style.height = el.style.height || `${size}px`;
      const v = determinate ? Math.max(0, Math.min(1, p.value)) : 0.25;
      el.innerHTML = `<svg viewBox="0 0 ${size} ${size}" width="${size}" height="${size}">`
        + `<circle cx="${size / 2}" cy="${size / 2}" r="${r}" fill="none" stroke="${track}" stroke-width="${sw}"/>`
        + `<circle cx="${size / 2}" cy="${size / 2}" r="${r}" fill="none" stroke="${color}" stroke-width="${sw}"`
        + ` stroke-linecap="round" stroke-dasharray="${v * c} ${c}" transform="rotate(-90 ${size / 2} ${size / 2})"/></svg>`;
    }
    if (determinate) el.setAttribute('aria-valuenow', String(p.value)); else el.removeAttribute('aria-valuenow');
    el.setAttribute('role', 'progressbar');
  }

  // A web view shows HTML the app gives (`html`) or the page at an address (`src`), always in a
  // sandboxed frame without the device page's origin; a PDF at an address is shown by the
  // browser's PDF viewer instead (see showPdf). The app hears "loaded" only for content that is
  // really on screen: a frame also fires 'load' for the browser's error page, so an address is
  // asked for before the frame goes there, and one that cannot be reached is reported as
  // "failed" and leaves the frame blank.
  updateWebview(rec, old) {
    const p = rec.props;
    const el = rec.el;
    if (typeof p.html === 'string') {
      if (p.html === old.html && p.channel === old.channel) return;
      this.endWebview(rec);
      rec.web.mode = 'html';
      el.setAttribute('sandbox', WEBVIEW_SANDBOX);
      el.srcdoc = withBridge(p.html, p.channel);
    } else if (p.src !== old.src) {
      this.endWebview(rec);
      const url = this.hooks.resolveUrl(p.src);
      if (!url) {
        el.removeAttribute('srcdoc');
        el.removeAttribute('src');
        return;
      }
      // The frame starts on the new address: the app clears what it showed of the last one.
      this.hooks.onWebviewStarted?.(rec.id, p.src);
      rec.web.mode = 'asking';
      this.openAddress(rec, p.src, url, rec.web.gen);
    }
  }

  // Whether the web view `rec` still shows the load `gen` started.
  webviewCurrent(rec, gen) {
    return this.nodes.get(rec.id) === rec && rec.web.gen === gen;
  }

  // Asks for the address first: a reply the page may read names its type (a PDF goes to the PDF
  // viewer, anything else to the sandboxed frame); a server that does not share its replies with
  // the page is still known to be there by a reply it keeps opaque; no reply at all (no
  // connection, no such host, a refused or broken link, or none within WEBVIEW_WAIT_MS) is a
  // failure.
  async openAddress(rec, address, url, gen) {
    const signal = AbortSignal.timeout(WEBVIEW_WAIT_MS);
    const ask = { method: 'HEAD', credentials: 'omit', cache: 'no-store', referrerPolicy: 'no-referrer', signal };
    let pdf = false;
    try {
      const reply = await fetch(url, { ...ask, mode: 'cors' });
      pdf = reply.ok && isPdfType(reply.headers.get('content-type'));
    } catch (e) {
      if (signal.aborted) {
        if (this.webviewCurrent(rec, gen)) this.failWebview(rec, address, 'no answer');
        return;
      }
      try {
        await fetch(url, { ...ask, mode: 'no-cors' });
      } catch (e2) {
        if (this.webviewCurrent(rec, gen)) this.failWebview(rec, address, signal.aborted ? 'no answer' : String(e2?.message ?? e2));
        return;
      }
    }
    if (!this.webviewCurrent(rec, gen)) return;
    if (pdf) {
      this.showPdf(rec, address, url, gen);
      return;
    }
    rec.web.mode = 'frame';
    rec.el.setAttribute('sandbox', WEBVIEW_SANDBOX);
    rec.el.removeAttribute('srcdoc');
    rec.el.src = url;
  }

  // A PDF: the browser's PDF viewer never runs in a sandboxed frame, and what a frame shows of
  // another origin cannot be watched from here. So the page fetches the document and shows its
  // own copy, typed as a PDF (whatever the bytes are, the browser only ever hands them to its PDF
  // viewer), in a frame of its own blank document; the viewer then says whether it could read
  // the document ("documentLoaded"), which is what the app hears.
  async showPdf(rec, address, url, gen) {
    let bytes;
    try {
      const reply = await fetch(url, {
        credentials: 'omit', cache: 'no-store', referrerPolicy: 'no-referrer', mode: 'cors', signal: AbortSignal.timeout(WEBVIEW_WAIT_MS),
      });
      if (!reply.ok) throw new Error(`status ${reply.status}`);
      if (!isPdfType(reply.headers.get('content-type'))) throw new Error('not a PDF');
      bytes = await reply.arrayBuffer();
    } catch (e) {
      if (this.webviewCurrent(rec, gen)) this.failWebview(rec, address, e?.name === 'TimeoutError' ? 'no answer' : String(e?.message ?? e));
      return;
    }
    if (!this.webviewCurrent(rec, gen)) return;
    rec.web.mode = 'pdf';
    rec.web.pdfUrl = URL.createObjectURL(new Blob([bytes], { type: 'application/pdf' }));
    rec.el.removeAttribute('sandbox');
    rec.el.removeAttribute('src');
    rec.el.srcdoc = PDF_DOCUMENT;
  }

  // The PDF frame's own document is there: the viewer goes in, and is asked (again until it
  // answers: it hears nothing before it is ready) to report how its document loaded.
  embedPdf(rec) {
    const w = rec.web;
    const gen = w.gen;
    const win = rec.el.contentWindow;
    const doc = rec.el.contentDocument;
    if (!win || !doc?.body) {
      this.failWebview(rec, rec.props.src, 'no document');
      return;
    }
    w.mode = 'pdf-shown';
    const viewer = doc.createElement('embed');
    viewer.type = 'application/pdf';
    viewer.src = w.pdfUrl;
    viewer.style.cssText = 'display:block;width:100%;height:100%;border:0';
    win.addEventListener('message', (e) => {
      if (e.source === win || e.data?.type !== 'documentLoaded' || !this.webviewCurrent(rec, gen) || w.mode !== 'pdf-shown') return;
      this.stopWebviewTimers(rec);
      if (e.data.load_state === 'success') {
        w.mode = 'pdf-loaded';
        this.hooks.onWebviewLoaded?.(rec.id, rec.props.src);
      } else {
        this.failWebview(rec, rec.props.src, 'the PDF viewer could not read the document');
      }
    });
    doc.body.append(viewer);
    const ask = () => { try { viewer.postMessage({ type: 'initialize' }, '*'); } catch { /* not ready */ } };
    viewer.addEventListener('load', ask);
    w.retry = setInterval(ask, 250);
    w.timer = setTimeout(() => {
      if (this.webviewCurrent(rec, gen) && w.mode === 'pdf-shown') this.failWebview(rec, rec.props.src, 'the PDF viewer did not answer');
    }, WEBVIEW_WAIT_MS);
  }

  onWebviewFrameLoad(rec) {
    if (!this.nodes.has(rec.id)) return;
    const mode = rec.web.mode;
    if (mode === 'html' || mode === 'frame') {
      this.hooks.onWebviewLoaded?.(rec.id, rec.props.src ?? 'about:srcdoc');
    } else if (mode === 'pdf' || mode === 'pdf-shown' || mode === 'pdf-loaded') {
      // The frame's own document, new or again (a frame moved in the page loads its document
      // anew): the viewer goes in.
      this.stopWebviewTimers(rec);
      this.embedPdf(rec);
    }
    // Anything else is the blank page a failure or a clearing left.
  }

  failWebview(rec, address, reason) {
    this.endWebview(rec);
    rec.web.mode = 'failed';
    this.blankWebview(rec);
    this.hooks.log('warn', `web view ${rec.id}: ${address} not shown (${reason})`);
    this.hooks.onWebviewFailed?.(rec.id, address, reason);
  }

  stopWebviewTimers(rec) {
    clearTimeout(rec.web.timer);
    clearInterval(rec.web.retry);
    rec.web.timer = rec.web.retry = null;
  }

  // Ends what the web view's last load left running: its answers are not awaited any more, and
  // the page's copy of a PDF is dropped.
  endWebview(rec) {
    const w = rec.web;
    w.gen += 1;
    this.stopWebviewTimers(rec);
    if (w.pdfUrl) URL.revokeObjectURL(w.pdfUrl);
    const hadCopy = w.pdfUrl !== null;
    w.pdfUrl = null;
    w.mode = 'idle';
    return hadCopy;
  }

  blankWebview(rec) {
    rec.el.setAttribute('sandbox', WEBVIEW_SANDBOX);
    rec.el.removeAttribute('srcdoc');
    rec.el.src = 'about:blank';
  }

  onFrameMessage(e) {
    for (const rec of this.nodes.values()) {
      if (rec.type !== 'webview' || rec.el.contentWindow !== e.source) continue;
      const d = e.data;
      if (!d || typeof d !== 'object' || typeof d.channel !== 'string' || d.channel !== rec.props.channel) {
        this.hooks.log('warn', `web view ${rec.id}: message on an unknown channel ignored`);
        return;
      }
      this.hooks.onWebviewMessage?.(rec.id, d.channel, typeof d.message === 'string' ? d.message : JSON.stringify(d.message));
      return;
    }
  }

  // Drops what a web view keeps of its pages, as the app asks when it is done with one: the frame
  // leaves its document (its scripts stop), and the page's own copy of a PDF is dropped. What
  // the browser itself cached is not the page's to clear; pages in the sandboxed frames have no
  // origin of their own, so nothing they stored outlives them. Answers what was done, or null
  // when there is no such web view.
  clearWebviewData(id) {
    const rec = this.nodes.get(id);
    if (!rec || rec.type !== 'webview') return null;
    const hadCopy = this.endWebview(rec);
    rec.web.mode = 'cleared';
    this.blankWebview(rec);
    return hadCopy ? 'page left, the copy of its PDF dropped' : 'page left';
  }

  // Delivers a message from the app into a web view's content.
  postToWebview(id, message) {
    const rec = this.nodes.get(id);
    if (!rec || rec.type !== 'webview') return false;
    rec.el.contentWindow?.postMessage({ channel: rec.props.channel ?? '', message }, '*');
    return true;
  }

  // ---- decoded images ----------------------------------------------------------------------------

  // The page keeps each source it decoded, as the app's image cache accounts for it, and reports
  // every image node's natural size ("imageLoad") or failure ("imageError"): a source kept here is
  // reported at once, another is decoded first. The host's "images" message drops sources (see
  // evictImages), so a later node showing one decodes it again.
  decodeImage(rec) {
    const src = rec.props.src;
    if (typeof src !== 'string' || src === '') return;
    let entry = this.decodedImages.get(src);
    if (!entry) {
      const url = this.hooks.resolveUrl(src);
      const img = new Image();
      if (url) img.src = url;
      entry = (url ? img.decode() : Promise.reject(new Error(`no address for ${src}`)))
        .then(() => ({ width: img.naturalWidth, height: img.naturalHeight, img }));
      this.decodedImages.set(src, entry);
      entry.catch(() => {
        if (this.decodedImages.get(src) === entry) this.decodedImages.delete(src);
      });
    }
    entry.then(
      (d) => this.reportImage(rec, src, 'imageLoad', { width: d.width, height: d.height }),
      (e) => this.reportImage(rec, src, 'imageError', { message: String(e?.message ?? e) }));
  }

  reportImage(rec, src, event, data) {
    // Only for the node still showing that source.
    if (this.nodes.get(rec.id) !== rec || rec.props.src !== src || !rec.events.has(event)) return;
    this.hooks.sendEvent(rec.id, event, data);
  }

  // The app's image cache let these sources go.
  evictImages(sources) {
    if (!Array.isArray(sources)) return;
    for (const src of sources) this.decodedImages.delete(src);
  }

  // ---- events that need observers ---------------------------------------------------------------

  hookEvents(rec) {
    const needsSize = rec.events.has('layout') || (rec.type === 'scroll' && rec.events.has('scroll'))
      || rec.type === 'paint' || rec.type === 'qr';
    if (needsSize && !rec.observed) {
      this.resizeObserver.observe(rec.el);
      rec.observed = true;
    } else if (!needsSize && rec.observed) {
      this.unobserve(rec);
    }
    if (rec.type === 'scroll' && rec.events.has('scroll')) this.scrollReporters.add(rec);
    if (rec.type === 'scroll' && !rec.scrollHooked) {
      rec.scrollHooked = true;
      rec.el.addEventListener('scroll', () => this.queueScroll(rec.id), { passive: true });
      // A touch, a press, a key or a wheel turn after a pause begins a scroll of the user's: the
      // first report that moves after it says so ("userStart"); a scroll set by the app does not.
      const began = (e) => {
        const now = performance.now();
        if (e.type !== 'wheel' || now - (rec.userInputAt ?? -Infinity) > 250) rec.userGestureAt = now;
        rec.userInputAt = now;
      };
      for (const type of ['wheel', 'touchstart', 'pointerdown', 'keydown']) {
        rec.el.addEventListener(type, began, { passive: true });
      }
    }
    if (rec.events.has('scroll')) this.queueScroll(rec.id);
    // Two fingers on a node that scales are its pinch, not the browser's zoom or pan.
    const scales = rec.events.has('scaleStart');
    if (scales !== Boolean(rec.scaleHooked)) {
      rec.scaleHooked = scales;
      rec.el.style.touchAction = scales ? 'none' : '';
    }
    this.extraStyle(rec);
  }

  onResize(entries) {
    for (const entry of entries) {
      const id = Number(entry.target.dataset.id);
      const rec = this.nodes.get(id);
      if (!rec || rec.el !== entry.target) continue;
      // A node that is not drawn (offstage, or under a covered route) has no size to tell: it
      // would report 0 x 0, and the app keeps the last size it heard until it is drawn again.
      if (rec.events.has('layout') && entry.target.getClientRects().length > 0) {
        const box = entry.borderBoxSize && entry.borderBoxSize[0];
        const width = round2(box ? box.inlineSize : entry.contentRect.width);
        const height = round2(box ? box.blockSize : entry.contentRect.height);
        const last = this.lastLayout.get(id);
        if (!last || last.width !== width || last.height !== height) {
          this.lastLayout.set(id, { width, height });
          this.hooks.sendEvent(id, 'layout', { width, height });
        }
      }
      if (rec.type === 'scroll') {
        // A page view keeps standing on its page (or its step of a slide) at its new width.
        const userMoved = rec.props.physics !== 'never' && rec.userInputAt !== undefined && rec.userInputAt > rec.pagesTargetAt;
        if (rec.pagesTarget !== undefined && rec.scrollTarget === undefined && !userMoved) rec.scrollTarget = { pages: rec.pagesTarget };
        if (rec.scrollTarget !== undefined) {
          this.scrollTargets.add(rec);
          this.queueScrollTargets();
        }
        this.queueScroll(id);
      }
      if (rec.type === 'paint' || rec.type === 'qr') this.paintQueued.add(id);
    }
    this.flushPaint();
  }

  queueScroll(id) {
    if (this.scrollQueued.size === 0) requestAnimationFrame(() => this.flushScroll());
    this.scrollQueued.add(id);
  }

  flushScroll() {
    const ids = [...this.scrollQueued];
    this.scrollQueued.clear();
    for (const id of ids) {
      const rec = this.nodes.get(id);
      if (!rec || !rec.events.has('scroll')) continue;
      // A view that is not drawn has no metrics to tell: the app keeps the last ones it heard.
      if (rec.el.getClientRects().length === 0) continue;
      const m = scrollMetrics(rec);
      const last = this.lastScroll.get(id);
      if (last && last.offset === m.offset && last.extent === m.extent && last.viewport === m.viewport) continue;
      this.lastScroll.set(id, m);
      // The app's last request that this measure already reflects: reports still on their way
      // from before a newer one are known as such.
      if (rec.appliedRequest !== undefined) m.request = rec.appliedRequest;
      const moved = !last || last.offset !== m.offset;
      if (moved && rec.userGestureAt !== undefined && performance.now() - rec.userGestureAt < 1000) {
        rec.userGestureAt = undefined;
        this.hooks.sendEvent(id, 'scroll', { ...m, userStart: true });
        continue;
      }
      this.hooks.sendEvent(id, 'scroll', m);
    }
  }

  // A page view's request, in pages: it becomes an offset with the view's width when it is applied,
  // and again whenever that width changes, until the user scrolls the view (if they may).
  scrollToPages(rec, pages) {
    rec.userGestureAt = undefined;
    rec.pagesTarget = pages;
    rec.pagesTargetAt = performance.now();
    rec.scrollTarget = { pages };
    this.scrollTargets.add(rec);
  }

  // The offset is set once the whole patch is in place (see queueScrollTargets): setting it in
  // the middle of a patch would lay the page out there, and again for each later op.
  scrollTo(rec, offset) {
    rec.userGestureAt = undefined;
    rec.scrollTarget = offset;
    this.scrollTargets.add(rec);
  }

  // The offsets a patch set are applied right after it (in a microtask: before anything else
  // runs, and before the next paint), with one layout for all of them; and once more before the
  // next paint, since the content of a fresh subtree may not be laid out yet.
  queueScrollTargets() {
    if (this.scrollTargets.size === 0 || this.scrollTargetsQueued) return;
    this.scrollTargetsQueued = true;
    queueMicrotask(() => {
      this.scrollTargetsQueued = false;
      this.applyScrollTargets();
    });
  }

  applyScrollTargets() {
    if (this.scrollTargets.size === 0) return;
    const recs = [...this.scrollTargets];
    this.scrollTargets.clear();
    const apply = (clear) => {
      for (const rec of recs) {
        if (this.nodes.get(rec.id) !== rec || rec.scrollTarget === undefined) continue;
        const target = typeof rec.scrollTarget === 'object' ? rec.scrollTarget.pages * pageLength(rec) : rec.scrollTarget;
        const offset = (rec.props.reverse ? -1 : 1) * target;
        this.collapsing.appScrolls(rec, offset);
        if (!clear && this.glideScroll(rec, offset)) continue;
        if (rec.glide) continue;
        if (rec.props.direction === 'horizontal') rec.el.scrollLeft = offset; else rec.el.scrollTop = offset;
        // A view that is not drawn (under a page that covers it) cannot scroll: its offset waits
        // until it shows (onResize).
        if (clear && rec.el.getClientRects().length > 0) rec.scrollTarget = undefined;
      }
    };
    apply(false);
    requestAnimationFrame(() => apply(true));
  }

  // A request that asks to glide ("glide", with the "transition" of "offset") moves to its offset
  // along its curve over its duration, one step a frame: the browser's own smooth scrolling takes
  // neither. A view that snaps to pages, or is not drawn, jumps (its snapping, or its later
  // showing, would undo the glide). A newer request, or the user's own scrolling, ends a glide
  // where it is.
  glideScroll(rec, offset) {
    const t = rec.props.transition;
    const ms = rec.props.glide && t && Array.isArray(t.props) && t.props.includes('offset') ? Number(t.duration) || 0 : 0;
    if (rec.glide) rec.glide.stopped = true;
    rec.glide = undefined;
    if (ms <= 0 || rec.props.snap || rec.el.getClientRects().length === 0) return false;
    const horizontal = rec.props.direction === 'horizontal';
    const el = rec.el;
    const from = horizontal ? el.scrollLeft : el.scrollTop;
    if (Math.abs(offset - from) < 0.5) return false;
    const ease = easing(t.curve);
    const glide = { stopped: false };
    rec.glide = glide;
    const started = performance.now();
    const step = (now) => {
      if (glide.stopped || this.nodes.get(rec.id) !== rec) return;
      if (rec.userInputAt !== undefined && rec.userInputAt > started) {
        rec.glide = undefined;
        rec.scrollTarget = undefined;
        return;
      }
      const k = Math.min(1, Math.max(0, (now - started) / ms));
      const at = from + (offset - from) * ease(k);
      if (horizontal) el.scrollLeft = at; else el.scrollTop = at;
      if (k < 1) {
        requestAnimationFrame(step);
        return;
      }
      rec.glide = undefined;
      rec.scrollTarget = undefined;
    };
    requestAnimationFrame(step);
    return true;
  }

  afterChange() {
    const a = document.activeElement;
    const typing = !!a && this.screen.contains(a) && (a.tagName === 'INPUT' || a.tagName === 'TEXTAREA' || a.isContentEditable)
      && a.type !== 'range';
    this.hooks.onInputFocus?.(typing);
    // Content changed under a scroll view changes its extent without resizing it: each one that
    // reports its scrolling is measured again before the next paint.
    for (const rec of this.scrollReporters) {
      if (this.nodes.get(rec.id) !== rec || !rec.events.has('scroll')) this.scrollReporters.delete(rec);
      else this.queueScroll(rec.id);
    }
    this.flushPaint();
  }

  flushPaint() {
    if (this.paintQueued.size === 0) return;
    const ids = [...this.paintQueued];
    this.paintQueued.clear();
    for (const id of ids) {
      const rec = this.nodes.get(id);
      if (!rec) continue;
      try {
        if (rec.type === 'paint') paint(rec, this.hooks.log);
        else drawQr(rec, this.hooks.qr);
      } catch (e) {
        this.hooks.log('error', `node ${id}: drawing failed: ${e.message}`);
      }
    }
  }

  // ---- focus across patches ----------------------------------------------------------------------

  saveFocus() {
    const el = document.activeElement;
    if (!el || !this.screen.contains(el) || !el.dataset.id) return null;
    const f = { id: Number(el.dataset.id), el };
    if (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA') {
      try {
        f.start = el.selectionStart;
        f.end = el.selectionEnd;
        f.direction = el.selectionDirection;
      } catch { /* no selection on this input type */ }
    }
    return f;
  }

  restoreFocus(f) {
    if (!f) return;
    const rec = this.nodes.get(f.id);
    if (!rec) return;
    const el = rec.el;
    if (!el.isConnected || document.activeElement === el) return;
    if (rec.props.focused === false) return;
    // The patch itself took the focus away on the app's word: it stays away.
    if (rec.appBlurred) {
      rec.appBlurred = false;
      return;
    }
    this.patching = true;
    try {
      el.focus({ preventScroll: true });
      if (f.start !== undefined && f.start !== null && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA')) {
        const n = el.value.length;
        el.setSelectionRange(Math.min(f.start, n), Math.min(f.end, n), f.direction);
      }
    } finally {
      this.patching = false;
    }
  }

  // ---- lookups for gestures and tests ------------------------------------------------------------

  // ---- text selection ----------------------------------------------------------------------------

  selectionRegionOf(node) {
    const el = node && node.nodeType === Node.ELEMENT_NODE ? node : node?.parentElement;
    for (let rec = el ? this.recordOf(el) : null; rec; rec = this.parentOf(rec)) {
      if (rec.events.has('selection')) return rec;
    }
    return null;
  }

  queueSelection() {
    if (this.selectionQueued) return;
    this.selectionQueued = true;
    requestAnimationFrame(() => {
      this.selectionQueued = false;
      this.flushSelection();
    });
  }

  // Sends the selected text of a region, its offsets in the region's text and its rectangle in
  // screen points; an empty text when the selection left the region.
  flushSelection() {
    const sel = document.getSelection();
    const range = sel && sel.rangeCount > 0 && !sel.isCollapsed ? sel.getRangeAt(0) : null;
    const rec = range ? this.selectionRegionOf(range.commonAncestorContainer) : null;
    const prev = this.selectionRec;
    if (prev && prev !== rec && this.nodes.get(prev.id) === prev) this.hooks.sendEvent(prev.id, 'selection', { text: '' });
    this.selectionRec = rec;
    if (!rec) return;
    const before = document.createRange();
    before.selectNodeContents(rec.el);
    before.setEnd(range.startContainer, range.startOffset);
    const text = range.toString();
    const start = before.toString().length;
    const box = range.getBoundingClientRect();
    const screen = this.screen.getBoundingClientRect();
    const scale = this.screen.offsetWidth ? screen.width / this.screen.offsetWidth : 1;
    const rect = [(box.left - screen.left) / scale, (box.top - screen.top) / scale, box.width / scale, box.height / scale]
      .map(round2);
    this.hooks.sendEvent(rec.id, 'selection', { text, start, end: start + text.length, rect });
  }

  // The app's requests, as counters that change once per request: drop the selection, select all.
  selectionRequests(rec, old) {
    const p = rec.props;
    const sel = document.getSelection();
    if (!sel) return;
    if (p.clearSelection !== undefined && p.clearSelection !== old.clearSelection && sel.rangeCount > 0
      && rec.el.contains(sel.getRangeAt(0).commonAncestorContainer)) {
      sel.removeAllRanges();
    }
    if (p.selectAll !== undefined && p.selectAll !== old.selectAll) {
      const all = document.createRange();
      all.selectNodeContents(rec.el);
      sel.removeAllRanges();
      sel.addRange(all);
    }
  }

  recordOf(el) {
    for (let e = el; e && e !== this.screen; e = e.parentElement) {
      if (e.dataset && e.dataset.id !== undefined) {
        const rec = this.nodes.get(Number(e.dataset.id));
        if (rec && rec.el === e) return rec;
      }
    }
    return null;
  }

  parentOf(rec) {
    return rec.parent === null ? null : this.nodes.get(rec.parent) ?? null;
  }
}

// A one-line field's hint that is wider than the field is drawn smaller until it fits (down to
// 60 %, then it ends in an ellipsis), so that a long translation stays readable.
const measureCanvas = document.createElement('canvas');
function fitPlaceholder(el) {
  if (!el.isConnected || !el.placeholder) { el.style.removeProperty('--placeholder-scale'); return; }
  const style = getComputedStyle(el);
  const available = el.clientWidth - parseFloat(style.paddingLeft || '0') - parseFloat(style.paddingRight || '0');
  const ctx = measureCanvas.getContext('2d');
  ctx.font = `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
  const width = ctx.measureText(el.placeholder).width;
  if (available > 0 && width > available) {
    el.style.setProperty('--placeholder-scale', String(Math.max(0.6, Math.floor((available / width) * 100) / 100)));
  } else {
    el.style.removeProperty('--placeholder-scale');
  }
}

// The rule of a colour blend of one timing: the node and all it draws take their colours over
// that time (one style element per timing, added at its first use).
const colorBlendRules = new Set();
function colorBlendRule(timing) {
  if (colorBlendRules.has(timing)) return;
  colorBlendRules.add(timing);
  const props = ['background-color', 'color', 'border-color', 'fill', 'stroke', 'box-shadow', 'outline-color'];
  const sel = `[data-color-blend="${timing}"]`;
  const style = document.createElement('style');
  style.textContent = `${sel}, ${sel} * { transition: ${props.map((p) => `${p} ${timing}`).join(', ')} !important; }`;
  document.head.appendChild(style);
}

function isTransparent(rec) {
  // An animation only paints: a press on it is for what lies under it (confetti over a page), unless
  // the animation itself listens.
  if (rec.type === 'lottie') return rec.events.size === 0;
  if (rec.type !== 'box' && rec.type !== 'flex' && rec.type !== 'stack') return false;
  // A modal route's content listens only to be a stop for taps on what it draws: its empty area
  // is the barrier's.
  if (rec.events.size > 0 && rec.props.hitTest !== 'children') return false;
  const p = rec.props;
  return !p.color && !p.gradient && !p.border && !(Array.isArray(p.shadows) && p.shadows.length);
}

// The easing of a CSS timing function as the toolkit names its curves ("linear", "ease",
// "easeInOut", "cubic-bezier(x1,y1,x2,y2)"): progress 0..1 to the eased 0..1.
const NAMED_CURVES = {
  ease: [0.25, 0.1, 0.25, 1], easeIn: [0.42, 0, 1, 1], easeOut: [0, 0, 0.58, 1], easeInOut: [0.42, 0, 0.58, 1],
};
export function easing(curve) {
  if (curve === 'linear') return (k) => k;
  let points = NAMED_CURVES[curve];
  const m = typeof curve === 'string' && curve.match(/^cubic-bezier\(([-\d.e]+),\s*([-\d.e]+),\s*([-\d.e]+),\s*([-\d.e]+)\)$/);
  if (m) points = m.slice(1).map(Number);
  if (!points) points = NAMED_CURVES.ease;
  const [x1, y1, x2, y2] = points;
  const at = (a, b, u) => 3 * a * u * (1 - u) * (1 - u) + 3 * b * u * u * (1 - u) + u * u * u;
  return (k) => {
    if (k <= 0) return 0;
    if (k >= 1) return 1;
    // The curve's parameter whose x is k, by bisection; then its y.
    let lo = 0;
    let hi = 1;
    for (let i = 0; i < 30; i++) {
      const mid = (lo + hi) / 2;
      if (at(x1, x2, mid) < k) lo = mid; else hi = mid;
    }
    return at(y1, y2, (lo + hi) / 2);
  };
}

export function hasGesture(rec) {
  return rec.events.has('tap') || rec.events.has('doubleTap') || rec.events.has('longPress');
}

export function hasScale(rec) {
  return rec.events.has('scaleStart') || rec.events.has('scaleUpdate') || rec.events.has('scaleEnd');
}

export function hasDrag(rec) {
  return rec.events.has('dragStart') || rec.events.has('dragUpdate') || rec.events.has('dragEnd') || rec.events.has('drag');
}

function round2(v) {
  return Math.round(v * 100) / 100;
}

// The length of one page of a page view along its axis: its own width (height), fractions kept.
function pageLength(rec) {
  const el = rec.el;
  const horizontal = rec.props.direction === 'horizontal';
  const client = horizontal ? el.clientWidth : el.clientHeight;
  const exact = parseFloat(getComputedStyle(el)[horizontal ? 'width' : 'height']);
  return Number.isFinite(exact) && Math.abs(exact - client) < 1 ? exact : client;
}

function scrollMetrics(rec) {
  const el = rec.el;
  const horizontal = rec.props.direction === 'horizontal';
  const sign = rec.props.reverse ? -1 : 1;
  const offset = round2(sign * (horizontal ? el.scrollLeft : el.scrollTop));
  const viewport = round2(horizontal ? el.clientWidth : el.clientHeight);
  const extent = round2(Math.max(0, (horizontal ? el.scrollWidth : el.scrollHeight) - viewport));
  return { offset, extent, viewport };
}

// Web views run their content in a frame without the device page's origin.
const WEBVIEW_SANDBOX = 'allow-scripts allow-forms allow-popups';
// How long a web view's address and its PDF viewer are waited for.
const WEBVIEW_WAIT_MS = 30000;
// The PDF frame's own document: the viewer fills it.
const PDF_DOCUMENT = '<!doctype html><html style="height:100%"><body style="margin:0;height:100%;overflow:hidden"></body></html>';

function isPdfType(contentType) {
  return typeof contentType === 'string' && contentType.split(';')[0].trim().toLowerCase() === 'application/pdf';
}

// Puts the bridge object named `channel` into HTML content shown in a web view.
function withBridge(html, channel) {
  if (typeof channel !== 'string' || !/^[A-Za-z_$][\w$]*$/.test(channel)) return html;
  const name = JSON.stringify(channel).replace(/</g, '\\u003c');
  const shim = `<script>(function(){var n=${name};window[n]={postMessage:function(m){`
    + `parent.postMessage({channel:n,message:String(m)},'*');}};})();</script>`;
  const head = /<head[^>]*>/i.exec(html);
  if (head) return html.slice(0, head.index + head[0].length) + shim + html.slice(head.index + head[0].length);
  const doctype = /^\s*<!doctype[^>]*>/i.exec(html);
  if (doctype) return doctype[0] + shim + html.slice(doctype[0].length);
  return shim + html;
}

function sizeCanvas(rec) {
  const el = rec.el;
  const w = el.clientWidth;
  const h = el.clientHeight;
  const dpr = window.devicePixelRatio || 1;
  if (el.width !== Math.round(w * dpr) || el.height !== Math.round(h * dpr)) {
    el.width = Math.round(w * dpr);
    el.height = Math.round(h * dpr);
  }
  const ctx = el.getContext('2d');
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  ctx.clearRect(0, 0, w, h);
  return ctx;
}

// Runs a paint node's drawing commands on its canvas. Path commands build a path; "fill" and
// "stroke" draw it, and the next path command after them starts a new one.
function paint(rec, log) {
  const ctx = sizeCanvas(rec);
  const cmds = Array.isArray(rec.props.commands) ? rec.props.commands : [];
  let drawn = true;
  const path = () => { if (drawn) { ctx.beginPath(); drawn = false; } };
  for (const c of cmds) {
    if (!Array.isArray(c) || typeof c[0] !== 'string') continue;
    const [name, ...a] = c;
    switch (name) {
      case 'moveTo': path(); ctx.moveTo(a[0], a[1]); break;
      case 'lineTo': path(); ctx.lineTo(a[0], a[1]); break;
      case 'quadTo': path(); ctx.quadraticCurveTo(a[0], a[1], a[2], a[3]); break;
      case 'cubicTo': path(); ctx.bezierCurveTo(a[0], a[1], a[2], a[3], a[4], a[5]); break;
      case 'arc': path(); ctx.arc(a[0], a[1], a[2], a[3], a[4], a[5] === true); break;
      case 'rect': path(); ctx.rect(a[0], a[1], a[2], a[3]); break;
      case 'roundRect': path(); ctx.roundRect(a[0], a[1], a[2], a[3], a[4] ?? 0); break;
      case 'circle': path(); ctx.moveTo(a[0] + a[2], a[1]); ctx.arc(a[0], a[1], a[2], 0, Math.PI * 2); break;
      case 'close': ctx.closePath(); break;
      case 'fill': ctx.fillStyle = cssColor(a[0]) ?? '#000'; ctx.fill(); drawn = true; break;
      case 'stroke':
        ctx.strokeStyle = cssColor(a[0]) ?? '#000';
        ctx.lineWidth = typeof a[1] === 'number' ? a[1] : 1;
        ctx.lineCap = a[2] ?? 'butt';
        ctx.stroke();
        drawn = true;
        break;
      case 'text': {
        const st = a[3] ?? {};
        const size = st.fontSize ?? 14;
        ctx.font = `${st.fontStyle ?? 'normal'} ${String(st.fontWeight ?? 400).replace(/^w/, '')} ${size}px ${st.fontFamily ? `"${st.fontFamily}"` : 'system-ui'}, sans-serif`;
        ctx.fillStyle = cssColor(st.color) ?? '#000';
        ctx.textBaseline = 'top';
        ctx.fillText(String(a[2] ?? ''), a[0], a[1]);
        break;
      }
      default:
        log('warn', `paint node ${rec.id}: unknown command "${name}"`);
    }
  }
}

function drawQr(rec, qr) {
  const ctx = sizeCanvas(rec);
  const w = rec.el.clientWidth;
  const data = String(rec.props.data ?? '');
  const level = ['L', 'M', 'Q', 'H'].includes(rec.props.level) ? rec.props.level : 'L';
  const quiet = Number.isInteger(rec.props.quietZone) && rec.props.quietZone > 0 ? rec.props.quietZone : 0;
  const modules = qr ? qr(data, level) : null;
  if (!modules) return;
  const n = modules.length;
  // The light quiet zone takes `quiet` modules on each side of the symbol.
  const cell = w / (n + 2 * quiet);
  ctx.fillStyle = cssColor(rec.props.color) ?? '#000';
  for (let y = 0; y < n; y += 1) {
    for (let x = 0; x < n; x += 1) {
      if (modules[y][x]) {
        const left = Math.floor((x + quiet) * cell), top = Math.floor((y + quiet) * cell);
        ctx.fillRect(left, top, Math.floor((x + quiet + 1) * cell) - left, Math.floor((y + quiet + 1) * cell) - top);
      }
    }
  }
}
