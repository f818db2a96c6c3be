// Headers that the scroll views after them scroll away first (a box with the "collapse" prop).
//
// A vertical scroll view that follows such a header among its parent's later children moves the
// header up, by up to the header's own height, before it scrolls itself: each scroll it makes
// while the header is not all the way up is handed to the header, and the view goes back by as
// much, so its content stays exactly where the scroll put it (the view grows by what the header
// gives up). Back at its top, an upward wheel turn or touch drag brings the header down again.
// An offset the app sets on such a view moves the header all the way up first, so that the
// offset is the view's own. The header's parent clips what is moved out.

const PIXELS_PER_LINE = 16;

export class CollapsingHeaders {
  // renderer: the page's renderer (nodes by id, sendEvent through its hooks).
  constructor(renderer) {
    this.renderer = renderer;
    this.sendQueued = new Set();
    const screen = renderer.screen;
    screen.addEventListener('scroll', (e) => this.onScroll(e), { capture: true, passive: true });
    screen.addEventListener('wheel', (e) => this.onWheel(e), { capture: true, passive: true });
    screen.addEventListener('touchstart', (e) => this.onTouchStart(e), { capture: true, passive: true });
    screen.addEventListener('touchmove', (e) => this.onTouchMove(e), { capture: true, passive: true });
  }

  // Called after every restyle of a node (its cssText is rebuilt from props).
  style(rec) {
    const p = rec.props.collapse;
    if (!p || typeof p !== 'object') {
      if (rec.collapse) {
        this.stopAnimation(rec);
        rec.collapse = undefined;
        delete rec.el.dataset.collapsible;
      }
      return;
    }
    rec.el.dataset.collapsible = '';
    let st = rec.collapse;
    if (!st) {
      st = rec.collapse = { offset: 0, expand: p.expand, sent: 0, animation: 0 };
    } else if (p.expand !== st.expand) {
      st.expand = p.expand;
      this.expand(rec, Number(p.duration) || 0);
    }
    this.place(rec);
  }

  place(header) {
    const offset = header.collapse.offset;
    header.el.style.marginTop = offset > 0 ? `${-offset}px` : '';
  }

  // ---- finding the header of a view ------------------------------------------------------

  recOf(el) {
    if (!(el instanceof Element) || el.dataset.id === undefined) return undefined;
    const rec = this.renderer.nodes.get(Number(el.dataset.id));
    return rec && rec.el === el ? rec : undefined;
  }

  // The collapsing header that `el` comes after: among the earlier siblings of `el` or of one of
  // its ancestors.
  headerBefore(el) {
    for (let node = el; node && node !== this.renderer.screen; node = node.parentElement) {
      for (let s = node.previousElementSibling; s; s = s.previousElementSibling) {
        const rec = this.recOf(s);
        if (rec && rec.collapse) return rec;
      }
    }
    return undefined;
  }

  isVerticalView(rec) {
    return !!rec && rec.type === 'scroll' && rec.props.direction !== 'horizontal' && !rec.props.reverse
      && rec.props.physics !== 'never';
  }

  // The vertical view an event at `target` scrolls, and its header.
  viewAndHeader(target) {
    let el = target instanceof Element ? target : target?.parentElement;
    for (; el && el !== this.renderer.screen; el = el.parentElement) {
      const rec = this.recOf(el);
      if (!rec) continue;
      if (rec.collapse) return { header: rec, view: this.viewAfter(rec) };
      if (this.isVerticalView(rec)) {
        const header = this.headerBefore(el);
        return header ? { header, view: rec } : undefined;
      }
    }
    return undefined;
  }

  // The shown vertical view among the header's later siblings' content.
  viewAfter(header) {
    for (let s = header.el.nextElementSibling; s; s = s.nextElementSibling) {
      const candidates = [s, ...s.querySelectorAll('[data-type="scroll"]')];
      for (const el of candidates) {
        const rec = this.recOf(el);
        if (this.isVerticalView(rec) && el.getClientRects().length > 0) return rec;
      }
    }
    return undefined;
  }

  // ---- moving the header -------------------------------------------------------------------

  maxOffset(header) {
    return header.el.offsetHeight;
  }

  setOffset(header, offset) {
    const st = header.collapse;
    const next = Math.max(0, Math.min(this.maxOffset(header), offset));
    if (next === st.offset) return;
    st.offset = next;
    this.place(header);
    this.queueSend(header);
  }

  queueSend(header) {
    if (!header.events.has('collapse')) return;
    if (this.sendQueued.size === 0) {
      requestAnimationFrame(() => {
        const recs = [...this.sendQueued];
        this.sendQueued.clear();
        for (const rec of recs) {
          if (!rec.collapse || this.renderer.nodes.get(rec.id) !== rec) continue;
          const offset = Math.round(rec.collapse.offset * 100) / 100;
          if (offset === rec.collapse.sent) continue;
          rec.collapse.sent = offset;
          this.renderer.hooks.sendEvent(rec.id, 'collapse', { offset });
        }
      });
    }
    this.sendQueued.add(header);
  }

  stopAnimation(header) {
    if (header.collapse?.animation) cancelAnimationFrame(header.collapse.animation);
    if (header.collapse) header.collapse.animation = 0;
  }

  // Brings the header back in full, eased out over `durationMs`.
  expand(header, durationMs) {
    this.stopAnimation(header);
    const st = header.collapse;
    const from = st.offset;
    if (from <= 0) return;
    if (durationMs <= 0) {
      this.setOffset(header, 0);
      return;
    }
    const start = performance.now();
    const step = (now) => {
      if (!header.collapse || this.renderer.nodes.get(header.id) !== header) return;
      const t = Math.min(1, (now - start) / durationMs);
      const eased = 1 - Math.pow(1 - t, 3);
      this.setOffset(header, from * (1 - eased));
      st.animation = t < 1 ? requestAnimationFrame(step) : 0;
    };
    st.animation = requestAnimationFrame(step);
  }

  // An upward scroll of `delta` at the view's top brings the header down by as much.
  takeUp(header, delta) {
    this.stopAnimation(header);
    this.setOffset(header, header.collapse.offset - delta);
  }

  // The header takes what it can of a downward scroll of `delta`; returns the rest.
  takeDown(header, delta) {
    const st = header.collapse;
    const room = this.maxOffset(header) - st.offset;
    if (room <= 0 || delta <= 0) return delta;
    this.stopAnimation(header);
    const taken = Math.min(room, delta);
    this.setOffset(header, st.offset + taken);
    return delta - taken;
  }

  // ---- the views' scrolling ----------------------------------------------------------------

  onScroll(e) {
    const view = this.recOf(e.target);
    if (!this.isVerticalView(view)) {
      // The box that clips a header is no scroll view, though the page may scroll it to bring
      // something into view (a focus, say): it stays put.
      const el = e.target;
      if (el instanceof Element && el.scrollTop !== 0 && view?.type !== 'scroll' && el.querySelector('[data-collapsible]')) el.scrollTop = 0;
      return;
    }
    const header = this.headerBefore(view.el);
    if (!header) return;
    const top = view.el.scrollTop;
    if (top <= 0) return;
    const rest = this.takeDown(header, top);
    if (rest !== top) view.el.scrollTop = rest;
  }

  // An offset the app sets on a view: the header goes all the way up first.
  appScrolls(view, offset) {
    if (!this.isVerticalView(view) || !(offset > 0)) return;
    const header = this.headerBefore(view.el);
    if (!header) return;
    this.stopAnimation(header);
    this.setOffset(header, this.maxOffset(header));
  }

  onWheel(e) {
    const found = this.viewAndHeader(e.target);
    if (!found) return;
    const dy = e.deltaMode === 1 ? e.deltaY * PIXELS_PER_LINE : e.deltaY;
    const { header, view } = found;
    if (dy < 0) {
      if ((!view || view.el.scrollTop <= 0) && header.collapse.offset > 0) this.takeUp(header, -dy);
      return;
    }
    // A turn over the header itself scrolls what is below it.
    if (view && header.el.contains(e.target)) {
      const rest = this.takeDown(header, dy);
      if (rest > 0) view.el.scrollTop += rest;
    }
  }

  onTouchStart(e) {
    this.touchY = e.touches.length === 1 ? e.touches[0].clientY : undefined;
  }

  onTouchMove(e) {
    if (this.touchY === undefined || e.touches.length !== 1) return;
    const y = e.touches[0].clientY;
    const dy = y - this.touchY;  // positive: the finger moves down, the content would go up
    this.touchY = y;
    if (dy <= 0) return;
    const found = this.viewAndHeader(e.target);
    if (!found || !found.view || found.view.el.scrollTop > 0 || found.header.collapse.offset <= 0) return;
    this.takeUp(found.header, dy);
  }
}
