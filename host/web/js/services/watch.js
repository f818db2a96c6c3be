// The watch beside the phone: its own program (started by the host when the watch is switched on)
// draws its two pages here through its own socket, so it keeps working while the phone's host is
// away. Its microphone is the page's, like the phone's. The watch face shows the complication, whose
// tap opens the watch app with its link.

import { Microphone } from './media.js';
import { drawView } from './companion-views.js';

const SYMBOLS = {
  'waveform': '∿', 'record.circle': '◉', 'clock': '◷', 'arrow.up.circle': '⇧', 'checkmark.circle': '✓',
  'checkmark.circle.fill': '✔', 'exclamationmark.circle': '!', 'arrow.clockwise.circle.fill': '↻',
  'pause.circle.fill': '❚❚', 'play.circle.fill': '▶', 'stop.circle.fill': '■', 'xmark.circle.fill': '✕',
  'pause.fill': '❚❚', 'mic.fill': '🎙',
};

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

export class WatchPanel {
  // `locale` gives the system language, which the watch shares with the phone.
  constructor({ conn, log, panel, locale = () => navigator.language || 'en-US' }) {
    Object.assign(this, { conn, log, panel, locale });
    this.on = false;
    this.ws = null;
    this.address = null;
    this.screen = null;
    this.view = 'face';
    this.complication = null;
    this.battery = 80;
    this.mic = new Microphone(
      {
        stream: (_channel, frame) => this.send({ type: 'pcm', pcm: frame.pcm }),
        streamError: () => {},
        streamDone: () => {},
      },
      { ready: async () => {}, status: () => 'granted' },
      (level, text) => this.log(level, `watch: ${text}`),
    );
    // The watch records while the phone's host (which serves this page's files) may be away: its
    // capture module is kept in the page.
    fetch(new URL('../mic-worklet.js', import.meta.url))
      .then((r) => r.text())
      .then((code) => { this.mic.workletUrl = URL.createObjectURL(new Blob([code], { type: 'text/javascript' })); })
      .catch(() => {});
    this.frame = panel.querySelector('.watch-frame');
    // The Digital Crown (the mouse wheel over the watch) and a vertical swipe turn the app's pages.
    const turn = (down) => {
      if (!this.on || this.view === 'face' || !this.screen) return;
      const tab = down ? 1 : 0;
      if (tab !== this.screen.selectedTab) this.send({ type: 'tab', tab });
    };
    this.frame.addEventListener('wheel', (e) => {
      if (Math.abs(e.deltaY) < 4) return;
      // A long queue scrolls first; at its end the crown turns the page.
      const list = e.target.closest?.('.watch-queue');
      if (list && (e.deltaY > 0 ? list.scrollTop + list.clientHeight < list.scrollHeight - 1 : list.scrollTop > 0)) return;
      e.preventDefault();
      turn(e.deltaY > 0);
    }, { passive: false });
    let from = null;
    this.frame.addEventListener('pointerdown', (e) => { from = { x: e.clientX, y: e.clientY }; });
    this.frame.addEventListener('pointerup', (e) => {
      if (!from) return;
      const dx = e.clientX - from.x;
      const dy = e.clientY - from.y;
      from = null;
      if (Math.abs(dy) > 40 && Math.abs(dy) > 2 * Math.abs(dx)) turn(dy < 0);
    });
    this.controls = el('div', 'watch-controls');
    panel.append(this.controls);
    this.drawControls();
    this.draw();
  }

  send(message) {
    if (this.ws && this.ws.readyState === WebSocket.OPEN) this.ws.send(JSON.stringify(message));
  }

  // The phone's system language changed: the watch follows it.
  localeChanged() {
    this.send({ type: 'locale', locale: this.locale() });
  }

  drawControls() {
    const power = el('button', 'watch-power', this.on ? 'Take the watch off' : 'Wear the watch');
    power.type = 'button';
    power.id = 'btn-watch-power';
    power.addEventListener('click', () => (this.on ? this.switchOff() : this.switchOn()));
    const side = el('button', 'watch-side', this.view === 'face' ? 'Open the watch app' : 'Watch face');
    side.type = 'button';
    side.id = 'btn-watch-side';
    side.disabled = !this.on;
    side.addEventListener('click', () => {
      this.view = this.view === 'face' ? 'app' : 'face';
      this.drawControls();
      this.draw();
    });
    const battery = el('label', 'watch-battery', 'Battery ');
    const input = el('input');
    input.type = 'number';
    input.min = '0';
    input.max = '100';
    input.value = String(this.battery);
    input.id = 'watch-battery';
    input.addEventListener('change', () => {
      this.battery = Math.max(0, Math.min(100, Number(input.value) || 0));
      this.send({ type: 'battery', level: this.battery / 100 });
    });
    battery.append(input, document.createTextNode(' %'));
    this.controls.replaceChildren(power, side, battery);
  }

  async switchOn() {
    this.on = true;
    this.drawControls();
    try {
      this.address = await this.conn.call('tessivane/watch', 'switchOn', {});
      this.complication = this.address?.complication ?? null;
      this.connect();
      this.log('info', `watch on (panel port ${this.address?.port})`);
    } catch (e) {
      this.log('warn', `the watch did not start: ${e.message}`);
    }
    this.draw();
  }

  async switchOff() {
    this.on = false;
    this.ws?.close();
    this.ws = null;
    this.screen = null;
    await this.mic.stop();
    try {
      await this.conn.call('tessivane/watch', 'switchOff', {});
    } catch (e) {
      this.log('warn', `the watch did not stop: ${e.message}`);
    }
    this.drawControls();
    this.draw();
  }

  connect() {
    if (!this.address) return;
    const ws = new WebSocket(`ws://127.0.0.1:${this.address.port}/ws?token=${encodeURIComponent(this.address.token)}`);
    this.ws = ws;
    ws.addEventListener('open', () => {
      this.send({ type: 'locale', locale: this.locale() });
      this.send({ type: 'battery', level: this.battery / 100 });
    });
    ws.addEventListener('message', (e) => {
      let m;
      try {
        m = JSON.parse(e.data);
      } catch {
        return;
      }
      if (m.type === 'screen') {
        this.screen = m.screen;
        this.draw();
      } else if (m.type === 'microphone') {
        if (m.on) this.mic.start({ autoGain: false, echoCancel: false, noiseSuppress: false }).catch((err) => this.log('warn', `watch microphone: ${err.message}`));
        else this.mic.stop();
      } else if (m.type === 'haptic') {
        this.frame.classList.remove('buzz');
        void this.frame.offsetWidth;
        this.frame.classList.add('buzz');
      }
    });
    ws.addEventListener('close', () => {
      if (this.ws !== ws) return;
      this.ws = null;
      this.mic.stop();
      if (!this.on) return;
      // The watch program went away: once the host is there, it starts it again.
      setTimeout(() => {
        if (!this.on || this.ws) return;
        if (this.conn.connected) this.switchOn();
        else this.connect();
      }, 1000);
    });
  }

  // ---- drawing -------------------------------------------------------------------------------

  draw() {
    const screen = el('div', 'watch-screen');
    screen.id = 'watch-screen';
    // Han characters take the glyph forms of the watch's language.
    screen.lang = this.screen?.locale ?? this.locale();
    if (!this.on || this.view === 'face' || !this.screen?.recording) {
      this.rec = null;
      this.shownTab = null;
    }
    if (!this.on) {
      screen.append(el('div', 'placeholder', 'Watch off'));
    } else if (this.view === 'face') {
      screen.append(this.drawFace());
    } else if (!this.screen || (!this.screen.recording && !this.screen.queue)) {
      screen.append(el('div', 'placeholder', 'Starting…'));
    } else {
      if (this.screen.selectedTab === 1) this.rec = null;
      const tab = this.screen.selectedTab === 1 ? 1 : 0;
      const shown = tab === 1 ? this.drawQueue(this.screen.queue) : this.drawRecording(this.screen.recording);
      screen.append(shown);
      // A turn of the page slides the pages vertically: the queue comes up from below, the
      // recording page down from above.
      const before = this.frame.querySelector('.watch-screen > .watch-page:not(.watch-page-leaving)');
      if (this.shownTab !== undefined && this.shownTab !== null && this.shownTab !== tab && before) {
        const dir = tab > this.shownTab ? 1 : -1;
        before.classList.add('watch-page-leaving');
        screen.prepend(before);
        const slide = { duration: 350, easing: 'ease-in-out' };
        before.animate([{ transform: 'translateY(0)' }, { transform: `translateY(${-dir * 100}%)` }], { ...slide, fill: 'forwards' })
          .finished.then(() => before.remove(), () => before.remove());
        shown.animate([{ transform: `translateY(${dir * 100}%)` }, { transform: 'translateY(0)' }], slide);
      }
      this.shownTab = tab;
      const pager = el('div', 'watch-pager');
      for (const tab of [0, 1]) {
        const dot = el('button', `watch-page-dot${this.screen.selectedTab === tab ? ' current' : ''}`, '•');
        dot.type = 'button';
        dot.dataset.tab = String(tab);
        dot.title = tab === 0 ? 'Recording' : 'Recordings';
        dot.addEventListener('click', () => this.send({ type: 'tab', tab }));
        pager.append(dot);
      }
      screen.append(pager);
    }
    this.frame.replaceChildren(screen);
  }

  drawFace() {
    const face = el('div', 'watch-face');
    const now = new Date();
    face.append(el('div', 'watch-face-time', `${String(now.getHours()).padStart(2, '0')}:${String(now.getMinutes()).padStart(2, '0')}`));
    const c = this.complication;
    const slot = el('button', 'watch-complication');
    slot.type = 'button';
    slot.id = 'watch-complication';
    slot.dataset.family = c?.family ?? 'accessoryRectangular';
    if (c?.view) slot.append(drawView(c.view));
    else slot.append(el('span', '', '🎙 Tessivane'));
    slot.addEventListener('click', () => {
      const link = c?.link ?? 'tessivane-watch://start-recording';
      this.view = 'app';
      this.drawControls();
      this.send({ type: 'openURL', url: link });
      this.draw();
    });
    face.append(slot);
    return face;
  }

  drawControlButtons(controls) {
    const box = el('div', 'watch-buttons');
    for (const c of controls) {
      const b = el('button', `watch-control ${c.control}`);
      b.type = 'button';
      b.dataset.control = c.control;
      b.title = c.control;
      if (c.image) b.append(el('span', 'watch-record-logo'));
      else {
        b.textContent = SYMBOLS[c.symbol] ?? c.symbol;
        b.style.color = c.color;
      }
      b.addEventListener('click', () => this.send({ type: 'tap', control: c.control }));
      box.append(b);
    }
    return box;
  }

  // The watch redraws its screen ten times a second while it records: the recording page keeps its
  // parts from one drawing to the next while the recorder's state stays the same (a tap pressed
  // during a redraw is not lost, the clock and the bars are updated in place, so the dot's pulse
  // and the bars' spring run on); on a change of state the parts that change fade over 0.2 s, ease-in-out: the
  // cancel button and the bars fade in or out, the time line and the controls change over.
  drawRecording(r) {
    const page = el('div', 'watch-page watch-recording');
    page.dataset.page = '0';
    page.dataset.state = r.state;
    const prev = this.rec;
    const changed = prev !== null && prev !== undefined && prev.state !== r.state;
    const rec = { state: r.state };
    const leaving = [];
    // Where the parts stand now, taken before any of them moves to the new page.
    const stood = new Map();
    for (const part of ['cancel', 'line', 'controls', 'bars']) {
      const node = prev?.[part]?.node;
      if (node) stood.set(node, { left: node.offsetLeft, top: node.offsetTop, width: node.offsetWidth });
    }
    const fadeIn = (node) => {
      if (changed) node.animate([{ opacity: 0 }, { opacity: 1 }], { duration: 200, easing: 'ease-in-out' });
      return node;
    };
    const reuse = (name, shape, make) => {
      const old = prev?.[name];
      if (old && !changed && old.shape === shape) return old.node;
      if (old && changed) leaving.push(old.node);
      return fadeIn(make());
    };
    if (r.cancel) {
      rec.cancel = { shape: 'cancel', node: reuse('cancel', 'cancel', () => {
        const cancel = el('button', 'watch-cancel', SYMBOLS['xmark.circle.fill']);
        cancel.type = 'button';
        cancel.dataset.control = 'cancel';
        cancel.addEventListener('click', () => this.send({ type: 'tap', control: 'cancel' }));
        return cancel;
      }) };
      page.append(rec.cancel.node);
    } else if (prev?.cancel && changed) {
      leaving.push(prev.cancel.node);
    }
    const lineShape = `${r.marker ?? ''}|${r.timeStyle ?? ''}`;
    const line = reuse('line', lineShape, () => {
      const node = el('div', 'watch-time-line');
      if (r.marker === 'dot') node.append(el('span', 'watch-dot'));
      if (r.marker === 'pause.fill') node.append(el('span', 'watch-paused', SYMBOLS['pause.fill']));
      node.append(el('span', `watch-time ${r.timeStyle}`));
      return node;
    });
    line.querySelector('.watch-time').textContent = r.time;
    rec.line = { shape: lineShape, node: line };
    page.append(line);
    const controlsShape = JSON.stringify(r.controls);
    rec.controls = { shape: controlsShape, node: reuse('controls', controlsShape, () => this.drawControlButtons(r.controls)) };
    page.append(rec.controls.node);
    if (Array.isArray(r.bars)) {
      const shape = String(r.bars.length);
      const bars = reuse('bars', shape, () => {
        const node = el('div', 'watch-bars');
        for (let i = 0; i < r.bars.length; i++) node.append(el('span', 'watch-bar'));
        return node;
      });
      r.bars.forEach((h, i) => { bars.children[i].style.height = `${h}px`; });
      rec.bars = { shape, node: bars };
      page.append(bars);
    } else if (prev?.bars && changed) {
      leaving.push(prev.bars.node);
    }
    // What leaves fades out where it stood, over the page, and is then taken away.
    for (const node of leaving) {
      const ghost = node.cloneNode(true);
      ghost.classList.add('watch-leaving');
      const at = stood.get(node) ?? { left: 0, top: 0, width: 0 };
      ghost.style.left = `${at.left}px`;
      ghost.style.top = `${at.top}px`;
      ghost.style.width = `${at.width}px`;
      const fading = ghost.animate([{ opacity: 1 }, { opacity: 0 }], { duration: 200, easing: 'ease-in-out', fill: 'forwards' });
      fading.finished.then(() => ghost.remove(), () => ghost.remove());
      rec.ghosts = [...(rec.ghosts ?? []), ghost];
    }
    // Ghosts of a change a moment ago stay until their fade is over.
    for (const ghost of prev?.ghosts ?? []) {
      if (ghost.getAnimations().some((a) => a.playState === 'running')) rec.ghosts = [...(rec.ghosts ?? []), ghost];
    }
    for (const ghost of rec.ghosts ?? []) page.append(ghost);
    this.rec = rec;
    if (r.alert) {
      const alert = el('div', 'watch-alert');
      alert.setAttribute('role', 'alertdialog');
      alert.append(el('div', 'watch-alert-title', r.alert));
      const ok = el('button', 'watch-alert-ok', r.alertButton ?? 'OK');
      ok.type = 'button';
      ok.addEventListener('click', () => this.send({ type: 'dismissAlert' }));
      alert.append(ok);
      page.append(alert);
    }
    return page;
  }

  drawQueue(q) {
    const page = el('div', 'watch-page watch-queue');
    page.dataset.page = '1';
    page.append(el('div', 'watch-title', q.title));
    if (q.empty) {
      const empty = el('div', 'watch-empty');
      empty.append(el('div', 'watch-empty-symbol', SYMBOLS[q.empty.symbol] ?? ''), el('div', 'watch-empty-text', q.empty.text));
      page.append(empty);
      return page;
    }
    const list = el('ol', 'watch-rows');
    q.rows.forEach((row, position) => {
      const li = el('li', 'watch-row');
      li.dataset.id = row.id;
      li.dataset.status = row.status;
      // Behind the row, its delete button: a swipe to the left uncovers it, a long swipe deletes.
      const del = el('button', 'watch-delete', q.deleteLabel ?? 'Delete');
      del.type = 'button';
      del.addEventListener('click', () => {
        this.swipeOpen = null;
        this.send({ type: 'delete', position });
      });
      const body = el('div', 'watch-row-body');
      const date = new Date(row.createdAtMs).toLocaleString(this.screen?.locale ?? undefined, { dateStyle: 'short', timeStyle: 'short' });
      body.append(el('div', 'watch-row-date', date));
      const details = el('div', 'watch-row-details');
      details.append(el('span', 'watch-row-duration', row.duration), el('span', 'watch-row-sep', row.separator));
      const status = el('span', `watch-row-status ${row.color}`);
      status.append(el('span', 'watch-row-symbol', SYMBOLS[row.symbol] ?? ''), el('span', 'watch-row-label', row.label));
      details.append(status);
      if (row.retry) {
        const retry = el('button', `watch-retry ${row.retry.color}`, SYMBOLS[row.retry.symbol]);
        retry.type = 'button';
        retry.title = 'Send again';
        retry.addEventListener('click', () => this.send({ type: 'retry', id: row.id }));
        details.append(retry);
      }
      body.append(details);
      li.append(del, body);
      this.swipeRow(li, body, del, row.id, position);
      list.append(li);
    });
    page.append(list);
    return page;
  }

  // A row follows a finger (or the mouse) to the left: let go past a third of its width it stays
  // open on its delete button; past two thirds the recording is deleted; a tap on an open row
  // closes it. Only one row is open at a time, also across redraws of the list.
  swipeRow(li, body, del, id, position) {
    const open = -56;
    // The delete button is there only while the row is moved off it (its corners would show
    // around a closed row's).
    const place = (x, animated) => {
      body.style.transition = animated ? 'transform 0.2s ease-out' : 'none';
      body.style.transform = x ? `translateX(${x}px)` : '';
      if (x) del.style.visibility = 'visible';
      else if (!animated) del.style.visibility = 'hidden';
      else body.addEventListener('transitionend', () => { if (!body.style.transform) del.style.visibility = 'hidden'; }, { once: true });
    };
    place(0, false);
    if (this.swipeOpen === id) place(open, false);
    let start = null;
    let dx = 0;
    let dragging = false;
    body.addEventListener('pointerdown', (e) => {
      start = e.clientX;
      dx = 0;
      dragging = false;
    });
    body.addEventListener('pointermove', (e) => {
      if (start === null) return;
      const base = this.swipeOpen === id ? open : 0;
      const moved = e.clientX - start;
      if (!dragging && Math.abs(moved) < 6) return;
      if (!dragging) {
        dragging = true;
        body.setPointerCapture?.(e.pointerId);
      }
      dx = Math.min(0, base + moved);
      place(dx, false);
    });
    const end = () => {
      if (start === null) return;
      start = null;
      const width = li.offsetWidth || 1;
      if (!dragging) {
        // A tap: it closes an open row (the retry button keeps its own tap).
        if (this.swipeOpen === id) {
          this.swipeOpen = null;
          place(0, true);
        }
        return;
      }
      if (dx < -width * 2 / 3) {
        this.swipeOpen = null;
        place(-width, true);
        this.send({ type: 'delete', position });
      } else if (dx < -width / 3 || (this.swipeOpen === id && dx < open / 2)) {
        this.swipeOpen = id;
        place(open, true);
      } else {
        if (this.swipeOpen === id) this.swipeOpen = null;
        place(0, true);
      }
    };
    body.addEventListener('pointerup', end);
    body.addEventListener('pointercancel', end);
    // A drag swallows the click that ends it.
    body.addEventListener('click', (e) => { if (dragging) { e.stopPropagation(); e.preventDefault(); } }, true);
  }
}

