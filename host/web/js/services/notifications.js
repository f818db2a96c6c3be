// Local and push notifications: a banner at the top of the frame and the notification centre.
// Tapping one tells App (and brings it to the foreground).

import { ChannelError } from '../connection.js';

const BANNER_MS = 5000;

export class Notifications {
  // onTap(entry) is called after App has been told.
  constructor(ui, conn, permissions, log, onTap) {
    this.ui = ui;
    this.conn = conn;
    this.permissions = permissions;
    this.log = log;
    this.onTap = onTap;
    this.entries = [];
    this.centre = null;
  }

  show(a = {}) {
    const status = this.permissions.status('notification');
    if (status !== 'granted' && status !== 'provisional') {
      this.log('info', `notification "${a.title ?? ''}" not shown: permission ${status}`);
      return { shown: false };
    }
    const entry = {
      id: a.id ?? `n${Date.now()}`,
      title: String(a.title ?? ''),
      body: String(a.body ?? ''),
      payload: a.payload ?? null,
      kind: a.kind === 'push' ? 'push' : 'local',
      level: ['passive', 'timeSensitive', 'critical'].includes(a.interruptionLevel) ? a.interruptionLevel : 'active',
    };
    const replaced = this.entries.some((e) => e.id === entry.id);
    this.entries = this.entries.filter((e) => e.id !== entry.id);
    this.entries.unshift(entry);
    // A passive notification goes quietly into the centre; one shown again in place of an earlier
    // one updates the banner still in sight rather than stacking another.
    const shownBanner = [...this.ui.layer.querySelectorAll('.banner')].find((b) => b.dataset.notification === String(entry.id));
    if (entry.level === 'passive') {
      if (shownBanner) this.fillBanner(shownBanner, entry);
    } else {
      shownBanner?.remove();
      this.banner(entry);
    }
    if (!replaced || entry.level !== 'passive') this.log('info', `${entry.kind} notification: ${entry.title}`);
    this.redrawCentre();
    return { shown: true };
  }

  fillBanner(b, entry) {
    const label = entry.level === 'timeSensitive' ? 'Tessivane · Time Sensitive' : entry.level === 'critical' ? 'Tessivane · Critical' : 'Tessivane · now';
    b.replaceChildren(this.ui.el('div', 'app', label), this.ui.el('div', 'title', entry.title), this.ui.el('div', 'body', entry.body));
  }

  banner(entry) {
    const b = this.ui.el('div', 'banner');
    b.dataset.system = 'banner';
    b.dataset.notification = String(entry.id);
    this.fillBanner(b, entry);
    b.addEventListener('click', () => { b.remove(); this.tap(this.entries.find((e) => e.id === entry.id) ?? entry); });
    // Banners in sight stack, the newest on top.
    let stack = this.ui.layer.querySelector('.banner-stack');
    if (!stack) {
      stack = this.ui.el('div', 'banner-stack');
      this.ui.layer.append(stack);
    }
    stack.prepend(b);
    setTimeout(() => b.remove(), BANNER_MS);
  }

  async tap(entry) {
    this.entries = this.entries.filter((e) => e !== entry);
    this.redrawCentre();
    this.log('info', `notification tapped: ${entry.title}`);
    this.onTap?.(entry);
    try {
      // Pushes go to the app's push service, its own notifications to their services.
      const channel = entry.kind === 'push' ? 'tessivane/push' : 'tessivane/notifications';
      await this.conn.call(channel, 'tapped', { id: entry.id, payload: entry.payload, kind: entry.kind });
    } catch (e) {
      this.log('warn', `notification tap not delivered: ${e.message}`);
    }
  }

  toggleCentre() {
    if (this.centre) { this.centre.remove(); this.centre = null; return; }
    this.centre = this.ui.el('div', 'centre');
    this.centre.dataset.system = 'notification-centre';
    this.ui.layer.append(this.centre);
    this.redrawCentre();
  }

  redrawCentre() {
    const c = this.centre;
    if (!c) return;
    c.replaceChildren(this.ui.el('h4', '', 'Notification Centre'));
    if (this.entries.length === 0) c.append(this.ui.el('div', 'empty', 'No Older Notifications'));
    for (const entry of this.entries) {
      const e = this.ui.el('div', 'entry');
      e.dataset.notification = String(entry.id);
      e.append(this.ui.el('div', 'title', entry.title), this.ui.el('div', '', entry.body));
      e.addEventListener('click', () => { this.toggleCentre(); this.tap(entry); });
      c.append(e);
    }
    const close = this.ui.el('button', 'close', 'Close');
    close.type = 'button';
    close.addEventListener('click', () => this.toggleCentre());
    c.append(close);
  }

  handlers() {
    return {
      show: async (a) => this.show(a ?? {}),
      cancel: async (a) => {
        if (a?.id === undefined) throw new ChannelError('invalid-argument', 'cancel needs an id');
        this.entries = this.entries.filter((e) => e.id !== a.id);
        for (const b of this.ui.layer.querySelectorAll('.banner')) if (b.dataset.notification === String(a.id)) b.remove();
        this.redrawCentre();
        return null;
      },
      cancelAll: async () => {
        this.entries = [];
        for (const b of this.ui.layer.querySelectorAll('.banner')) b.remove();
        this.redrawCentre();
        return null;
      },
      list: async () => this.entries.map((e) => ({ ...e })),
    };
  }
}
