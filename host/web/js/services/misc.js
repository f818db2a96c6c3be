// Small device services: clipboard, URL opening, haptics, connectivity and web-view messages.

import { ChannelError } from '../connection.js';

export class Clipboard {
  constructor(log) {
    this.log = log;
    this.text = null;
  }

  write(text) {
    this.text = text;
    this.log('info', `clipboard: ${text.length} characters copied`);
    // The system clipboard needs focus and permission; the phone's own copy is kept regardless.
    navigator.clipboard?.writeText(text).catch(() => {});
  }

  handlers() {
    return {
      setText: async (a) => {
        if (typeof a?.text !== 'string') throw new ChannelError('invalid-argument', 'setText needs a text');
        this.write(a.text);
        return null;
      },
      getText: async () => ({ text: this.text }),
    };
  }
}

const OPENABLE = new Set(['http:', 'https:', 'mailto:', 'tel:', 'sms:']);

export class UrlOpener {
  // `apps`: the device's own apps by scheme ("message:" → the mail panel); opening such an
  // address runs the function. `onUserClose` runs when the user closes the in-app browser (the
  // host then no longer brings it back on a reloaded page).
  constructor(ui, log, apps = {}, onUserClose = () => {}) {
    this.ui = ui;
    this.log = log;
    this.view = null;
    this.apps = apps;
    this.onUserClose = onUserClose;
  }

  // Whether `open` would open the address: the web, mail, phone and message addresses, and the
  // device's own apps. Anything else (other apps' schemes) is not installed here.
  canOpen(a = {}) {
    let url;
    try {
      url = new URL(String(a.url ?? ''));
    } catch {
      return false;
    }
    return OPENABLE.has(url.protocol) || Object.hasOwn(this.apps, url.protocol);
  }

  close() {
    if (this.view) { this.view.remove(); this.view = null; }
  }

  inApp(url) {
    this.close();
    const v = this.ui.el('div', 'browser');
    v.dataset.system = 'browser';
    const bar = this.ui.el('div', 'bar');
    const done = this.ui.el('button', '', 'Done');
    done.type = 'button';
    done.addEventListener('click', () => {
      this.close();
      this.onUserClose();
    });
    const out = document.createElement('a');
    out.href = url;
    out.target = '_blank';
    out.rel = 'noopener noreferrer';
    out.textContent = '↗';
    out.title = 'Open in a new tab';
    bar.append(done, this.ui.el('span', 'url', url), out);
    const frame = document.createElement('iframe');
    // A page of another site keeps its own origin (its sign-in, its storage). A page of the device
    // page's own origin never gets it: it would share this page's origin and reach its address
    // (the token) through `parent`. The host serves the documents folder sandboxed, so a page
    // there that the frame navigates to later has no origin of its own either.
    const own = new URL(url, location.href).origin === location.origin;
    frame.setAttribute('sandbox', `allow-scripts allow-forms allow-popups${own ? '' : ' allow-same-origin'}`);
    frame.setAttribute('referrerpolicy', 'no-referrer');
    frame.src = url;
    v.append(bar, frame);
    this.ui.layer.append(v);
    this.view = v;
  }

  // The phone's mail app with a new message prepared from a mailto: address (recipient, copy,
  // subject and body), as the user would find it before sending. Cancel and Send both close it.
  compose(url) {
    this.close();
    const q = new URLSearchParams(url.search);
    const read = (k) => {
      // Keys are matched regardless of case, as mail apps do.
      for (const [key, value] of q) if (key.toLowerCase() === k) return value;
      return '';
    };
    const mail = {
      to: decodeURIComponent(url.pathname),
      cc: read('cc'),
      subject: read('subject'),
      body: read('body').replace(/\r\n/g, '\n'),
    };
    this.lastMail = mail;
    this.log('info', `open in the mail app: ${url.href}`);
    const v = this.ui.el('div', 'browser mail-compose');
    v.dataset.system = 'mail-compose';
    const bar = this.ui.el('div', 'bar');
    const cancel = this.ui.el('button', '', 'Cancel');
    const send = this.ui.el('button', '', 'Send');
    for (const b of [cancel, send]) {
      b.type = 'button';
      b.addEventListener('click', () => {
        this.log('info', b === send ? `mail sent to ${mail.to}` : 'mail discarded');
        this.close();
      });
    }
    bar.append(cancel, this.ui.el('span', 'url', 'New Message'), send);
    const fields = this.ui.el('div', 'fields');
    for (const [label, value] of [['To', mail.to], ['Cc', mail.cc], ['Subject', mail.subject]]) {
      if (!value && label === 'Cc') continue;
      const row = this.ui.el('div', 'field');
      row.dataset.field = label.toLowerCase();
      row.append(this.ui.el('span', 'label', `${label}:`), this.ui.el('span', 'value', value));
      fields.append(row);
    }
    const body = this.ui.el('pre', 'body', mail.body);
    body.dataset.field = 'body';
    v.append(bar, fields, body);
    this.ui.layer.append(v);
    this.view = v;
  }

  open(a = {}) {
    let url;
    try {
      url = new URL(String(a.url ?? ''));
    } catch {
      this.log('warn', `not a URL: ${a.url}`);
      return false;
    }
    if (Object.hasOwn(this.apps, url.protocol)) {
      this.log('info', `open the device's app for ${url.protocol}`);
      this.apps[url.protocol](url.href);
      return true;
    }
    if (!OPENABLE.has(url.protocol)) {
      this.log('warn', `refused to open a ${url.protocol} URL`);
      return false;
    }
    if (url.protocol === 'mailto:') {
      this.compose(url);
      return true;
    }
    const web = url.protocol === 'http:' || url.protocol === 'https:';
    this.log('info', `open ${a.mode === 'inApp' && web ? 'in app' : 'externally'}: ${url.href}`);
    if (a.mode === 'inApp' && web) {
      this.inApp(url.href);
      return true;
    }
    const w = window.open('about:blank', '_blank');
    if (w) {
      w.opener = null;
      w.location.href = url.href;
    } else if (web) {
      // A blocked pop-up: show the page in the frame instead.
      this.inApp(url.href);
    } else {
      return false;
    }
    return true;
  }

  handlers() {
    return {
      open: async (a) => this.open(a ?? {}),
      canOpen: async (a) => this.canOpen(a ?? {}),
      close: async () => { this.close(); return null; },
    };
  }
}

export class Haptics {
  // withFrame(fn): runs fn with the host's next frame (see main.js); by default at once.
  constructor(phone, log, withFrame = (fn) => fn()) {
    this.phone = phone;
    this.log = log;
    this.withFrame = withFrame;
    this.timer = null;
  }

  // The haptic of a tap comes just before the tap's frame: its outline and log line are drawn
  // with that frame, not in a frame of their own that the frame message would wait behind.
  pulse(strength, what) {
    this.withFrame(() => this.show(strength, what));
  }

  show(strength, what) {
    this.log('info', `haptic: ${what}`);
    // A static outline for a moment (no restarted animation): nothing here makes the page lay
    // itself out while the tap's frame is on its way.
    this.phone.classList.remove('pulse-light', 'pulse-medium', 'pulse-heavy');
    this.phone.classList.add(`pulse-${strength}`);
    clearTimeout(this.timer);
    this.timer = setTimeout(() => this.phone.classList.remove(`pulse-${strength}`), 120);
    navigator.vibrate?.(strength === 'heavy' ? 40 : strength === 'medium' ? 25 : 12);
  }

  handlers() {
    return {
      impact: async (a) => {
        const style = a?.style ?? 'medium';
        const strength = { light: 'light', soft: 'light', medium: 'medium', rigid: 'heavy', heavy: 'heavy' }[style] ?? 'medium';
        this.pulse(strength, `impact ${style}`);
        return null;
      },
      selection: async () => { this.pulse('light', 'selection'); return null; },
      vibrate: async () => { this.pulse('heavy', 'vibrate'); return null; },
      notification: async (a) => { this.pulse(a?.type === 'error' ? 'heavy' : 'medium', `notification ${a?.type ?? 'success'}`); return null; },
    };
  }
}
