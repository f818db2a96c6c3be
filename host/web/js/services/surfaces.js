// The phone's surfaces outside the app's screen that the host keeps for it: the Live Activity on
// the lock screen, the home-screen widget, the screen's keep-awake switch and the battery.
// The host sends what they show; the user dismisses the Live Activity, taps the widget and sets
// the battery here.

import { drawView, tickViews } from './companion-views.js';

const LINK = 'tessivanewidget://app/home/recording';

// "%2d:%02d": minutes never wrap into hours; minutes below 10 take a leading space.
export function fixedTime(seconds) {
  const s = Math.max(0, Math.trunc(Number(seconds) || 0));
  return `${String(Math.trunc(s / 60)).padStart(2, ' ')}:${String(s % 60).padStart(2, '0')}`;
}

// A running timer as the phone's timer text shows it: m:ss, or h:mm:ss from one hour on.
export function timerText(seconds) {
  const s = Math.max(0, Math.floor(seconds));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const ss = String(s % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${ss}` : `${m}:${ss}`;
}

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

export class Surfaces {
  // openLink(url): the phone opens the app with a link (it brings the app to the front first).
  // onBattery(state): the device panel's battery controls follow the host's answer.
  constructor({ conn, log, openLink, liveActivityPanel, widgetPanel, island, screenBadge, batteryIcon, onBattery }) {
    Object.assign(this, { conn, log, openLink, liveActivityPanel, widgetPanel, island, screenBadge, batteryIcon, onBattery });
    this.activity = null;
    this.widget = { status: 'initial', duration: null, shownAt: Date.now() };
    // The widget extension's latest timeline, when it rendered one.
    this.timeline = null;
    this.widgetPlaced = false;
    this.wakeLock = false;
    this.browserLock = null;
    this.battery = { level: 100, charging: false };
    this.drawWidget();
    setInterval(() => this.tick(), 500);
  }

  handlers() {
    return {
      'tessivane/live_activity': {
        show: async (a) => { this.showActivity(a); return null; },
        end: async (a) => { if (!this.activity || a?.all === true || a?.id === this.activity.id) this.showActivity(null); return null; },
      },
      'tessivane/widget': {
        render: async (t) => {
          this.timeline = t && Array.isArray(t.entries) && t.entries.length ? t : null;
          this.drawWidget();
          return null;
        },
        show: async (a) => {
          this.timeline = null;
          this.widget = { status: a?.status ?? 'initial', duration: Number.isInteger(a?.duration) ? a.duration : null,
            canPause: a?.canPause !== false, shownAt: Date.now() };
          this.drawWidget();
          return null;
        },
        placed: async (a) => { this.widgetPlaced = a?.placed === true; this.drawWidget(); return null; },
      },
      'tessivane/wakelock': { set: async (a) => { this.setWakeLock(a?.enabled === true); return null; } },
    };
  }

  // ---- Live Activity ---------------------------------------------------------------------------

  showActivity(a) {
    this.activity = a && typeof a.id === 'string' ? a : null;
    const panel = this.liveActivityPanel;
    panel.querySelector('.live-activity, .placeholder')?.remove();
    if (!this.activity) {
      panel.append(el('div', 'placeholder', 'No Live Activity'));
      this.island.classList.remove('live');
      this.island.onclick = null;
      this.island.replaceChildren();
      this.log('info', 'Live Activity ended');
      return;
    }
    if (this.activity.views) {
      this.showActivityViews(this.activity);
      return;
    }
    const { id, status } = this.activity;
    const recording = status === 'recording';
    const card = el('div', 'live-activity');
    card.dataset.activity = id;
    card.dataset.status = status;
    const row = el('div', 'la-row');
    const text = el('div', 'la-text');
    const line = el('div', 'la-status');
    line.append(el('span', recording ? 'la-dot' : 'la-pause', recording ? '' : '⏸'), el('span', '', recording ? 'Recording' : 'Paused'));
    text.append(el('div', 'la-name', 'Tessivane'), line);
    row.append(el('span', 'app-icon la-logo', 'T'), text, el('span', 'la-time'));
    // The button tests only for "paused": any other status offers Pause, when the app can pause.
    const paused = status === 'paused';
    const dismiss = el('button', 'la-dismiss', 'Dismiss');
    dismiss.type = 'button';
    dismiss.title = 'Swipe the Live Activity away';
    dismiss.addEventListener('click', (e) => { e.stopPropagation(); this.dismissActivity(); });
    card.append(row);
    if (paused || this.activity.canPause !== false) {
      const button = el('button', 'la-button', paused ? '▶ Resume' : '❚❚ Pause');
      button.type = 'button';
      button.addEventListener('click', (e) => { e.stopPropagation(); this.openLink(`${LINK}?action=${paused ? 'resume' : 'pause'}`); });
      card.append(button);
    }
    card.append(dismiss);
    card.addEventListener('click', () => this.openLink(LINK));
    panel.append(card);
    this.island.classList.add('live');
    this.island.replaceChildren(el('span', 'island-logo', 'T'), el('span', 'island-time'), el('span', recording ? 'island-mic' : 'island-pause', recording ? '●' : '⏸'));
    this.tick();
    this.log('info', `Live Activity ${status} at ${a.elapsedSeconds} s`);
  }

  // The Live Activity as the widget extension rendered it: the lock screen's card and the island.
  showActivityViews(a) {
    const { id, status, views } = a;
    const roles = { time: 'la-time', button: 'la-button' };
    const onLink = (url) => this.openLink(url);
    const card = el('div', 'live-activity');
    card.dataset.activity = id;
    card.dataset.status = status;
    card.append(drawView(views.lockScreen, { roles, onLink }));
    const dismiss = el('button', 'la-dismiss', 'Dismiss');
    dismiss.type = 'button';
    dismiss.title = 'Swipe the Live Activity away';
    dismiss.addEventListener('click', (e) => { e.stopPropagation(); this.dismissActivity(); });
    card.append(dismiss);
    card.addEventListener('click', () => this.openLink(views.link ?? LINK));
    this.liveActivityPanel.append(card);
    this.island.classList.add('live');
    this.island.replaceChildren(drawView(views.compactLeading, { onLink }), drawView(views.compactTrailing, { roles: { time: 'island-time' }, onLink }));
    this.island.onclick = () => this.openLink(views.link ?? LINK);
    tickViews(card);
    tickViews(this.island);
    this.log('info', `Live Activity ${status} at ${a.elapsedSeconds} s`);
  }

  activityTime() {
    const a = this.activity;
    if (!a) return '';
    if (a.status !== 'recording') return fixedTime(a.elapsedSeconds);
    return timerText(Number(a.elapsedSeconds) + (Date.now() / 1000 - Number(a.stateTimestamp)));
  }

  async dismissActivity() {
    if (!this.activity) return;
    const { id } = this.activity;
    try {
      const gone = await this.conn.call('tessivane/live_activity', 'dismiss', { id });
      this.log('info', gone ? 'Live Activity dismissed' : 'no Live Activity to dismiss');
    } catch (e) {
      this.log('warn', `Live Activity not dismissed: ${e.message}`);
    }
  }

  // ---- home-screen widget ----------------------------------------------------------------------

  drawWidget() {
    const panel = this.widgetPanel;
    panel.querySelector('.widget, .placeholder')?.remove();
    panel.querySelector('.widget-placement')?.remove();
    // Whether the user has put the widget on the home screen (App asks the host).
    const placement = el('button', 'widget-placement', this.widgetPlaced ? 'Remove from Home Screen' : 'Add to Home Screen');
    placement.type = 'button';
    placement.id = 'btn-widget-placement';
    placement.dataset.placed = String(this.widgetPlaced);
    placement.addEventListener('click', () => this.placeWidget(!this.widgetPlaced));
    panel.append(placement);
    if (this.timeline) {
      const entry = this.timeline.entries[0];
      const small = entry.families?.systemSmall;
      const w = el('button', 'widget');
      w.type = 'button';
      w.dataset.status = entry.status;
      w.dataset.link = small?.link ?? `${LINK}?action=start`;
      w.append(drawView(small?.view, { roles: { time: 'widget-time' } }));
      w.classList.toggle('not-placed', !this.widgetPlaced);
      w.addEventListener('click', () => this.openLink(w.dataset.link));
      panel.insertBefore(w, placement);
      this.drawControlCentre();
      tickViews(w);
      return;
    }
    const { status } = this.widget;
    const w = el('button', 'widget');
    w.type = 'button';
    w.dataset.status = status;
    const action = status === 'recording' ? 'pause' : status === 'paused' ? 'resume' : 'start';
    // Recording without pausing, a tap opens the recording.
    w.dataset.link = status === 'recording' && !this.widget.canPause ? LINK : `${LINK}?action=${action}`;
    w.append(el('span', 'app-icon widget-logo', 'T'));
    if (status === 'recording' || status === 'paused') {
      const row = el('span', 'widget-row');
      row.append(el('span', status === 'recording' ? 'widget-rec' : 'widget-pause', status === 'recording' ? '●' : '⏸'), el('span', 'widget-time'));
      w.append(row);
    } else {
      w.append(el('span', 'widget-idle', 'Tap to Record'));
    }
    w.classList.toggle('not-placed', !this.widgetPlaced);
    w.addEventListener('click', () => this.openLink(w.dataset.link));
    panel.insertBefore(w, placement);
    this.tick();
  }

  // The Control in the control centre: its intent leaves the start link, which opens the app.
  drawControlCentre() {
    if (this.widgetPanel.querySelector('#control-centre')) return;
    const centre = el('div');
    centre.id = 'control-centre';
    centre.setAttribute('aria-label', 'Control centre');
    const record = el('button', 'control-record', '🎙 Record');
    record.type = 'button';
    record.id = 'btn-control-record';
    record.title = 'Start a recording in Tessivane';
    record.addEventListener('click', () => this.pressControl());
    centre.append(record);
    this.widgetPanel.append(centre);
  }

  async pressControl() {
    try {
      const answer = await this.conn.call('tessivane/control', 'press', {});
      this.log('info', `Control pressed: ${answer?.link ?? 'nothing left for the app'}`);
      if (answer?.link) await this.openLink(answer.link);
    } catch (e) {
      this.log('warn', `the Control did not run: ${e.message}`);
    }
  }

  async placeWidget(placed) {
    try {
      const answer = await this.conn.call('tessivane/widget_control', 'set', { placed });
      this.widgetPlaced = answer?.placed === true;
      this.log('info', this.widgetPlaced ? 'widget added to the home screen' : 'widget removed from the home screen');
    } catch (e) {
      this.log('warn', `widget not moved: ${e.message}`);
    }
    this.drawWidget();
  }

  widgetTime() {
    const { status, duration, shownAt } = this.widget;
    if (status === 'paused') return fixedTime(duration ?? 0);
    // Counts up from the moment the widget was drawn minus the written duration.
    return timerText((duration ?? 0) + (Date.now() - shownAt) / 1000);
  }

  tick() {
    tickViews(this.widgetPanel);
    tickViews(this.liveActivityPanel);
    tickViews(this.island);
    const la = this.liveActivityPanel.querySelector('.la-time:not(.cv-timer):not(.cv-text)');
    if (la) la.textContent = this.activityTime();
    const island = this.island.querySelector('.island-time:not(.cv-timer):not(.cv-text)');
    if (island) island.textContent = this.activityTime();
    const wt = this.widgetPanel.querySelector('.widget-time:not(.cv-timer):not(.cv-text)');
    if (wt) wt.textContent = this.widgetTime();
  }

  // ---- keep-awake ------------------------------------------------------------------------------

  async setWakeLock(enabled) {
    if (enabled === this.wakeLock) return;
    this.wakeLock = enabled;
    this.screenBadge.textContent = enabled ? 'kept on' : 'auto-lock';
    this.screenBadge.classList.toggle('held', enabled);
    this.log('info', enabled ? 'screen kept on' : 'screen may sleep again');
    // The machine's own screen stays on too, where the browser allows it.
    if (enabled && navigator.wakeLock?.request) {
      try {
        this.browserLock = await navigator.wakeLock.request('screen');
      } catch (e) {
        this.log('info', `the browser keeps its screen lock to itself (${e.message})`);
      }
      if (!this.wakeLock) this.releaseBrowserLock();
    } else if (!enabled) {
      this.releaseBrowserLock();
    }
  }

  releaseBrowserLock() {
    const lock = this.browserLock;
    this.browserLock = null;
    lock?.release().catch(() => {});
  }

  // ---- battery ---------------------------------------------------------------------------------

  showBattery(b) {
    if (!b || !Number.isInteger(b.level)) return;
    this.battery = { level: b.level, charging: b.charging === true };
    const icon = this.batteryIcon;
    icon.textContent = `${b.level}%${b.charging ? ' ⚡' : ''}`;
    icon.classList.toggle('low', b.level <= 20 && !b.charging);
    icon.title = `Battery ${b.level}%${b.charging ? ', charging' : ''}`;
    this.onBattery?.(this.battery);
  }

  async refreshBattery() {
    if (!this.conn.connected) return this.battery;
    try {
      this.showBattery(await this.conn.call('tessivane/battery_control', 'get', {}));
    } catch (e) {
      this.log('warn', `battery not read: ${e.message}`);
    }
    return this.battery;
  }

  async setBattery(change) {
    try {
      this.showBattery(await this.conn.call('tessivane/battery_control', 'set', change));
      this.log('info', `battery ${this.battery.level}%${this.battery.charging ? ', charging' : ''}`);
    } catch (e) {
      this.log('warn', `battery not set: ${e.message}`);
      await this.refreshBattery();
    }
    return this.battery;
  }
}
