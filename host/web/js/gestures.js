// Turns pointer input (mouse, pen or touch) on the phone screen into the gestures render nodes
// ask for: tap, doubleTap, longPress (500 ms), drags with their velocity and a two-finger pinch
// (scaleStart, scaleUpdate with the scale since the start and the focal point's move, scaleEnd).

import { hasGesture, hasDrag, hasScale } from './renderer.js';

const LONG_PRESS_MS = 500;
const DOUBLE_TAP_MS = 300;
const VELOCITY_WINDOW_MS = 100;

function slopFor(e) {
  return e.pointerType === 'touch' ? 18 : 6;
}

export class Gestures {
  constructor(screen, renderer, sendEvent) {
    this.screen = screen;
    this.renderer = renderer;
    this.sendEvent = sendEvent;
    this.active = null;
    this.lastTap = null;
    this.enabled = true;
    // Where each finger (or pen, or the mouse) on the screen is, and the pinch two of them make.
    this.pointers = new Map();
    this.pinch = null;
    screen.addEventListener('pointerdown', (e) => this.down(e));
    screen.addEventListener('pointermove', (e) => this.move(e));
    screen.addEventListener('pointerup', (e) => this.up(e));
    screen.addEventListener('pointercancel', (e) => this.cancel(e));
    // A finger that lifted an item by a long press moves the item, not the list under it.
    screen.addEventListener('touchmove', (e) => {
      const a = this.active;
      const pressed = a?.longFired && a.longRec ? this.renderer.nodes.get(a.longRec.id) : undefined;
      if (pressed && hasDrag(pressed) && e.cancelable) e.preventDefault();
    }, { passive: false });
  }

  // The point in the node's own coordinates, in logical points even when the frame is scaled.
  local(rec, e) {
    const r = rec.el.getBoundingClientRect();
    const scale = rec.el.offsetWidth ? r.width / rec.el.offsetWidth : 1;
    return { x: round1((e.clientX - r.left) / scale), y: round1((e.clientY - r.top) / scale), scale: scale || 1 };
  }

  // Where the node lies on the phone screen, in logical points: [left, top, width, height]. A tap
  // and a long press carry it, so that what they open (a pull-down menu) can stand beside it.
  box(rec) {
    const r = rec.el.getBoundingClientRect();
    const s = this.screen.getBoundingClientRect();
    const scale = this.screen.offsetWidth ? s.width / this.screen.offsetWidth : 1;
    return [(r.left - s.left) / scale, (r.top - s.top) / scale, r.width / scale, r.height / scale].map(round1);
  }

  // The nearest node from `rec` up that takes the gesture. An overlay's own taps are its barrier's:
  // a press on the overlay's content does not reach the overlay or anything behind it.
  innermost(rec, pred, target) {
    for (let r = rec; r; r = this.renderer.parentOf(r)) {
      if (r.type === 'overlay' && r.el !== target) return null;
      if (pred(r)) return r;
    }
    return null;
  }

  // The node a press began on, or the one that took its place under the finger when the screen was
  // drawn again during the press (a list whose card was rebuilt): a press outlives a redraw.
  stillUnder(a, rec, name) {
    if (this.renderer.nodes.has(rec.id)) return rec;
    const el = document.elementFromPoint(a.lastX, a.lastY);
    const now = el && this.screen.contains(el) ? this.renderer.recordOf(el) : null;
    return now ? this.innermost(now, (r) => r.events.has(name), el) : null;
  }

  down(e) {
    if (!this.enabled || (e.pointerType === 'mouse' && e.button !== 0)) return;
    this.pointers.set(e.pointerId, { x: e.clientX, y: e.clientY, target: e.target });
    if (this.pinch) return;
    if (this.active && this.active.pointerId !== e.pointerId && this.startPinch(e)) return;
    // A second finger joins nothing; a new primary pointer means the old one is gone for good.
    if (this.active && this.active.pointerId !== e.pointerId && !e.isPrimary) return;
    if (this.active) this.clearLong(this.active);
    const rec = this.renderer.recordOf(e.target);
    // Sliders and toggles are native controls with events of their own.
    if (!rec || rec.type === 'slider' || rec.type === 'toggle') return;
    // A press on a tappable run of a text node is the run's: it wins over taps of the node and
    // of its ancestors (drags still go to the nearest dragging node).
    const spanTap = tappedSpan(rec, e.target);
    const tapRec = spanTap !== undefined ? rec : this.innermost(rec, hasGesture, e.target);
    const dragRec = this.innermost(rec, hasDrag, e.target);
    if (!tapRec && !dragRec) return;
    const a = {
      pointerId: e.pointerId,
      slop: slopFor(e),
      startX: e.clientX,
      startY: e.clientY,
      lastX: e.clientX,
      lastY: e.clientY,
      samples: [{ t: e.timeStamp, x: e.clientX, y: e.clientY }],
      tapRec,
      spanTap,
      dragRec,
      inField: Boolean(e.target.closest?.('input, textarea, [contenteditable]')),
      dragging: false,
      longFired: false,
      longRec: null,
      longTimer: null,
      scale: 1,
    };
    if (tapRec && spanTap === undefined && tapRec.events.has('longPress')) {
      a.longTimer = setTimeout(() => {
        a.longTimer = null;
        const rec = this.stillUnder(a, tapRec, 'longPress');
        if (!rec) return;
        a.longFired = true;
        a.longRec = rec;
        const p = this.local(rec, { clientX: a.lastX, clientY: a.lastY });
        this.emit(rec, 'longPress', { x: p.x, y: p.y, box: this.box(rec) });
      }, LONG_PRESS_MS);
    }
    this.active = a;
    if (tapRec && spanTap === undefined) {
      const p = this.local(tapRec, e);
      this.emit(tapRec, 'tapDown', { x: p.x, y: p.y });
    }
  }

  // A press reported by tapDown that will not end as a tap.
  cancelTap(a) {
    const rec = a.tapRec;
    a.tapRec = null;
    if (rec && a.spanTap === undefined && this.renderer.nodes.has(rec.id)) this.emit(rec, 'tapCancel', {});
  }

  // A second finger on a node that scales (or inside one) begins its pinch: the first finger's
  // tap, long press or drag ends there.
  startPinch(e) {
    const a = this.active;
    const first = this.pointers.get(a.pointerId);
    if (!first) return false;
    const under = (target) => {
      const rec = this.renderer.recordOf(target);
      return rec ? this.innermost(rec, hasScale, target) : null;
    };
    const rec = under(e.target) ?? under(first.target);
    if (!rec) return false;
    this.clearLong(a);
    this.cancelTap(a);
    this.holdSelection(a, false);
    if (a.dragging && this.renderer.nodes.has(a.dragRec.id)) {
      const p = this.local(a.dragRec, { clientX: a.lastX, clientY: a.lastY });
      this.emit(a.dragRec, 'dragEnd', { x: p.x, y: p.y, dx: 0, dy: 0, vx: 0, vy: 0 });
    }
    this.active = null;
    const second = { x: e.clientX, y: e.clientY };
    const focal = { clientX: (first.x + second.x) / 2, clientY: (first.y + second.y) / 2 };
    const p = this.local(rec, focal);
    this.pinch = {
      rec, ids: [a.pointerId, e.pointerId], distance: Math.max(1, Math.hypot(second.x - first.x, second.y - first.y)),
      focal, scale: p.scale,
    };
    try { this.screen.setPointerCapture(a.pointerId); this.screen.setPointerCapture(e.pointerId); } catch { /* gone */ }
    this.emit(rec, 'scaleStart', { x: p.x, y: p.y });
    return true;
  }

  movePinch(e) {
    const pinch = this.pinch;
    if (!pinch.ids.includes(e.pointerId)) return;
    const [a, b] = pinch.ids.map((id) => this.pointers.get(id));
    if (!a || !b) return;
    e.preventDefault();
    if (!this.renderer.nodes.has(pinch.rec.id)) { this.pinch = null; return; }
    const focal = { clientX: (a.x + b.x) / 2, clientY: (a.y + b.y) / 2 };
    const p = this.local(pinch.rec, focal);
    const scale = Math.round((Math.hypot(b.x - a.x, b.y - a.y) / pinch.distance) * 1000) / 1000;
    const dx = round1((focal.clientX - pinch.focal.clientX) / pinch.scale);
    const dy = round1((focal.clientY - pinch.focal.clientY) / pinch.scale);
    pinch.focal = focal;
    this.emit(pinch.rec, 'scaleUpdate', { scale, x: p.x, y: p.y, dx, dy });
  }

  endPinch(e) {
    const pinch = this.pinch;
    if (!pinch || !pinch.ids.includes(e.pointerId)) return false;
    this.pinch = null;
    if (this.renderer.nodes.has(pinch.rec.id)) this.emit(pinch.rec, 'scaleEnd', {});
    return true;
  }

  move(e) {
    const seen = this.pointers.get(e.pointerId);
    if (seen) { seen.x = e.clientX; seen.y = e.clientY; }
    if (this.pinch) { this.movePinch(e); return; }
    const a = this.active;
    if (!a || a.pointerId !== e.pointerId) return;
    const moved = Math.hypot(e.clientX - a.startX, e.clientY - a.startY);
    a.samples.push({ t: e.timeStamp, x: e.clientX, y: e.clientY });
    while (a.samples.length > 2 && e.timeStamp - a.samples[0].t > VELOCITY_WINDOW_MS) a.samples.shift();
    if (!a.dragging && moved > a.slop) {
      this.clearLong(a);
      this.cancelTap(a);
      // A long-pressed node that takes drags by now (a list item it lifted) is moved by the
      // same finger; otherwise a long press ends the gesture.
      const pressed = a.longFired && a.longRec ? this.renderer.nodes.get(a.longRec.id) : undefined;
      const lifted = Boolean(pressed && hasDrag(pressed));
      if (lifted) a.dragRec = pressed;
      if (a.dragRec && (!a.longFired || lifted) && this.renderer.nodes.has(a.dragRec.id)) {
        a.dragging = true;
        this.holdSelection(a, true);
        try { this.screen.setPointerCapture(e.pointerId); } catch { /* pointer already gone */ }
        const p = this.local(a.dragRec, { clientX: a.startX, clientY: a.startY });
        a.scale = p.scale;
        this.emit(a.dragRec, 'dragStart', { x: p.x, y: p.y, dx: 0, dy: 0, vx: 0, vy: 0 });
      } else if (!a.dragRec) {
        this.active = null;
        return;
      }
    }
    if (a.dragging) {
      if (!this.renderer.nodes.has(a.dragRec.id)) { this.active = null; return; }
      const p = this.local(a.dragRec, e);
      const dx = round1((e.clientX - a.lastX) / a.scale);
      const dy = round1((e.clientY - a.lastY) / a.scale);
      if (dx !== 0 || dy !== 0) this.emit(a.dragRec, 'dragUpdate', { x: p.x, y: p.y, dx, dy, vx: 0, vy: 0 });
      e.preventDefault();
      this.holdSelection(a, true);
    }
    a.lastX = e.clientX;
    a.lastY = e.clientY;
  }

  up(e) {
    this.pointers.delete(e.pointerId);
    if (this.endPinch(e)) return;
    const a = this.active;
    if (!a || a.pointerId !== e.pointerId) return;
    this.active = null;
    this.clearLong(a);
    this.holdSelection(a, false);
    if (a.dragging) {
      a.samples.push({ t: e.timeStamp, x: e.clientX, y: e.clientY });
      const v = velocity(a.samples, a.scale);
      if (this.renderer.nodes.has(a.dragRec.id)) {
        const p = this.local(a.dragRec, e);
        this.emit(a.dragRec, 'dragEnd', { x: p.x, y: p.y, dx: 0, dy: 0, vx: v.vx, vy: v.vy });
      }
      return;
    }
    // An item lifted by a long press and let go without moving is put down where it was.
    const pressed = a.longFired && a.longRec ? this.renderer.nodes.get(a.longRec.id) : undefined;
    if (pressed && hasDrag(pressed)) {
      const p = this.local(pressed, e);
      this.emit(pressed, 'dragEnd', { x: p.x, y: p.y, dx: 0, dy: 0, vx: 0, vy: 0 });
      return;
    }
    const rec = a.tapRec && a.spanTap === undefined ? this.stillUnder(a, a.tapRec, 'tap') : a.tapRec;
    if (!rec || a.longFired || !this.renderer.nodes.has(rec.id)) return;
    const p = this.local(rec, e);
    if (a.spanTap !== undefined) {
      this.emit(rec, 'spanTap', { span: a.spanTap, x: p.x, y: p.y });
      return;
    }
    if (rec.events.has('doubleTap')) {
      const last = this.lastTap;
      if (last && last.id === rec.id && e.timeStamp - last.t < DOUBLE_TAP_MS) {
        clearTimeout(last.timer);
        this.lastTap = null;
        this.emit(rec, 'doubleTap', { x: p.x, y: p.y });
        return;
      }
      if (last) { clearTimeout(last.timer); this.flushTap(last); }
      const pending = { id: rec.id, t: e.timeStamp, x: p.x, y: p.y, box: this.box(rec), timer: null };
      pending.timer = setTimeout(() => {
        if (this.lastTap === pending) this.lastTap = null;
        this.flushTap(pending);
      }, DOUBLE_TAP_MS);
      this.lastTap = pending;
      return;
    }
    this.emit(rec, 'tap', { x: p.x, y: p.y, box: this.box(rec) });
  }

  // Only the names a node lists go out ("drag" stands for the three drag events).
  emit(rec, name, data) {
    const listed = rec.events.has(name) || (name.startsWith('drag') && rec.events.has('drag'));
    if (listed) this.sendEvent(rec.id, name, data);
  }

  flushTap(pending) {
    const rec = this.renderer.nodes.get(pending.id);
    if (rec) this.emit(rec, 'tap', { x: pending.x, y: pending.y, box: pending.box });
  }

  cancel(e) {
    this.pointers.delete(e.pointerId);
    if (this.endPinch(e)) return;
    const a = this.active;
    if (!a || a.pointerId !== e.pointerId) return;
    this.active = null;
    this.clearLong(a);
    this.cancelTap(a);
    this.holdSelection(a, false);
    if (a.dragging && this.renderer.nodes.has(a.dragRec.id)) {
      const p = this.local(a.dragRec, { clientX: a.lastX, clientY: a.lastY });
      this.emit(a.dragRec, 'dragEnd', { x: p.x, y: p.y, dx: 0, dy: 0, vx: 0, vy: 0 });
    }
  }

  // A finger's drag moves what it drags and selects no text, as on the phone: while a mouse drags,
  // the screen takes no text selection (a drag that began in a text field keeps its own).
  holdSelection(a, on) {
    if (!on) {
      this.screen.classList.remove('dragging');
      return;
    }
    if (a.inField) return;
    this.screen.classList.add('dragging');
    const selection = window.getSelection();
    if (selection && !selection.isCollapsed && this.screen.contains(selection.anchorNode)) selection.removeAllRanges();
  }

  clearLong(a) {
    if (a.longTimer) { clearTimeout(a.longTimer); a.longTimer = null; }
  }
}

// The number of the tappable run (data-span-tap) under `target` in a text node that takes
// "spanTap", or undefined.
function tappedSpan(rec, target) {
  if (!rec || rec.type !== 'text' || !rec.events.has('spanTap') || !target || !target.closest) return undefined;
  const span = target.closest('[data-span-tap]');
  if (!span || !rec.el.contains(span)) return undefined;
  const n = Number(span.dataset.spanTap);
  return Number.isInteger(n) ? n : undefined;
}

function round1(v) {
  return Math.round(v * 10) / 10;
}

// Points per second over the last samples (least squares would be smoother; the end points of
// a 100 ms window are what a fling needs).
export function velocity(samples, scale = 1) {
  if (samples.length < 2) return { vx: 0, vy: 0 };
  const first = samples[0];
  const last = samples[samples.length - 1];
  const dt = (last.t - first.t) / 1000;
  if (dt <= 0) return { vx: 0, vy: 0 };
  return {
    vx: Math.round((last.x - first.x) / scale / dt),
    vy: Math.round((last.y - first.y) / scale / dt),
  };
}
