// The device page: connects to the host, draws App's frames in the phone, answers the device
// channels and drives the device panel.

import { Connection, ChannelError } from './connection.js';
import { Renderer } from './renderer.js';
import { Gestures } from './gestures.js';
import { SystemUi } from './services/system-ui.js';
import { Permissions, Tracking } from './services/permissions.js';
import { NativeWebViews } from './services/webviews.js';
import { Microphone, Player } from './services/media.js';
import { Picker, Printer, Share } from './services/files.js';
import { Notifications } from './services/notifications.js';
import { Surfaces } from './services/surfaces.js';
import { WatchPanel } from './services/watch.js';
import { Clipboard, UrlOpener, Haptics } from './services/misc.js';
import { IdentityPages, MailApp } from './services/identity.js';
import { StoreReview } from './services/store-review.js';
import { ShareSheet } from './services/share-sheet.js';
import { takeScreenshot } from './screenshot.js';
import { Keyboard, forwardKeys } from './keyboard.js';
import { encodeQr } from './qr.js';

const $ = (id) => document.getElementById(id);
const params = new URLSearchParams(location.search);
const token = params.get('token') ?? '';

const device = {
  width: 390,
  height: 844,
  padding: [47, 0, 34, 0],
  textScale: 1,
  brightness: 'light',
  locale: navigator.language || 'en-US',
  reducedMotion: matchMedia('(prefers-reduced-motion: reduce)').matches,
};

// ---- log ---------------------------------------------------------------------------------------

const logEntries = [];
let logScrollQueued = false;
function log(level, text) {
  const line = `${new Date().toISOString().slice(11, 19)} ${text}`;
  logEntries.push({ level, text });
  if (logEntries.length > 500) logEntries.shift();
  const li = document.createElement('li');
  li.className = level;
  li.textContent = line;
  const list = $('log');
  list.append(li);
  while (list.children.length > 200) list.firstChild.remove();
  // Scrolled to its end before the next paint: scrolling now would lay the whole page out while
  // the host's messages wait.
  if (!logScrollQueued) {
    logScrollQueued = true;
    requestAnimationFrame(() => {
      logScrollQueued = false;
      list.scrollTop = list.scrollHeight;
    });
  }
  (level === 'error' ? console.error : level === 'warn' ? console.warn : console.log)(`[device] ${text}`);
}

// ---- URLs --------------------------------------------------------------------------------------

function resolveUrl(src) {
  if (typeof src !== 'string' || src === '') return '';
  if (/^https?:\/\//i.test(src)) return src;
  if (/^data:image\//i.test(src) || src.startsWith('blob:')) return src;
  if (/^[a-z][a-z0-9+.-]*:/i.test(src)) return '';
  const path = src.startsWith('/') ? src : `/${src}`;
  if (path.startsWith('/files/') && token) {
    return `${path}${path.includes('?') ? '&' : '?'}token=${encodeURIComponent(token)}`;
  }
  return path;
}

// ---- connection and rendering ------------------------------------------------------------------

const wsUrl = `${location.protocol === 'https:' ? 'wss' : 'ws'}://${location.host}/ws?token=${encodeURIComponent(token)}`;
let gotTree = false;

const conn = new Connection({
  url: wsUrl,
  hello: () => ({ type: 'hello', token, device: { ...device } }),
  onMessage: (msg) => onHostMessage(msg),
  onStatus: (s) => {
    const badge = $('conn-status');
    badge.textContent = s;
    badge.className = `badge ${s}`;
    // While the host is gone the last frame stays under a cover: taps would reach nothing. The
    // cover goes once the host is back and has sent its screen.
    if (s !== 'connected') $('disconnected-cover').hidden = false;
    if (s === 'connected') {
      log('info', 'connected to the host');
      // A reloaded page starts online: the host's network and App follow what this page shows.
      conn.call('tessivane/connectivity', 'changed', { online })
        .catch((err) => log('warn', `connectivity not delivered: ${err.message}`));
    }
  },
  log,
});

// Reports of the page's own work (sizes, scroll extents, decoded images) reach the app in the
// background too; what the user does reaches it only while it is in front.
const PAGE_REPORTS = new Set(['layout', 'scroll', 'imageLoad', 'imageError']);

function sendEvent(id, event, data) {
  if (lifecycle !== 'resumed' && !PAGE_REPORTS.has(event)) return;
  conn.sendRaw({ type: 'event', id, event, data });
}

const ui = new SystemUi($('system-layer'));
const renderer = new Renderer($('app-screen'), {
  sendEvent,
  log,
  resolveUrl,
  onWebviewMessage: (id, channel, message) => {
    conn.call('tessivane/webview', 'message', { id, channel, message })
      .catch((e) => log('warn', `web view message not delivered: ${e.message}`));
  },
  onInputFocus: (focused) => keyboard.focusChanged(focused),
  qr: (data, level) => encodeQr(data, level),
  onWebviewLoaded: (id, url) => {
    conn.call('tessivane/webview', 'loaded', { id, url }).catch(() => {});
  },
  onWebviewStarted: (id, url) => {
    conn.call('tessivane/webview', 'started', { id, url }).catch(() => {});
  },
  onWebviewFailed: (id, url, description) => {
    conn.call('tessivane/webview', 'failed', { id, url, description }).catch(() => {});
  },
});
const gestures = new Gestures($('app-screen'), renderer, sendEvent);
const keyboard = new Keyboard($('keyboard'), (inset) => sendDevice({ keyboardInset: inset }));
forwardKeys($('app-screen'), sendEvent);

// Page work a host message asks for just before a frame (a tap's haptic comes before the tap's
// frame) waits for that frame and is done right after it is applied, so that the page draws both
// in one frame: done at once, it makes the page lay out and paint a frame of its own while the
// frame message waits behind it. Without a frame within FRAME_WAIT_MS it is done anyway.
const FRAME_WAIT_MS = 50;
const withNextFrame = [];
let withNextFrameTimer = null;
function onNextFrame(fn) {
  withNextFrame.push(fn);
  if (withNextFrameTimer === null) withNextFrameTimer = setTimeout(runWithNextFrame, FRAME_WAIT_MS);
}
function runWithNextFrame() {
  clearTimeout(withNextFrameTimer);
  withNextFrameTimer = null;
  for (const fn of withNextFrame.splice(0)) {
    try {
      fn();
    } catch (e) {
      log('error', `after the frame: ${e.message}`);
    }
  }
}

function onHostMessage(msg) {
  try {
    onMessageOfHost(msg);
  } finally {
    // After what watches the screen has heard of the frame's changes.
    if ((msg.type === 'tree' || msg.type === 'patch') && withNextFrame.length) queueMicrotask(runWithNextFrame);
  }
}

function onMessageOfHost(msg) {
  switch (msg.type) {
    case 'tree':
      if (!msg.root || typeof msg.root !== 'object') throw new Error('tree without a root');
      try {
        renderer.setTree(msg.root, msg.frame);
      } catch (e) {
        log('error', `tree not drawn (${e.message})`);
        return;
      }
      gotTree = true;
      $('disconnected-cover').hidden = true;
      break;
    case 'patch': {
      if (!gotTree) { log('warn', 'patch before the first tree ignored'); return; }
      const failed = renderer.applyPatch(msg.ops, msg.frame);
      if (failed) log('warn', `frame ${msg.frame}: ${failed} op(s) ignored`);
      break;
    }
    case 'images':
      renderer.evictImages(msg.evict);
      break;
    case 'call':
      answerCall(msg);
      break;
    case 'stream':
      log('info', `stream event on ${msg.channel} (nothing listens on the page)`);
      break;
    default:
      log('warn', `unknown message type "${msg.type}" ignored`);
  }
}

// ---- device services ---------------------------------------------------------------------------

const store = {
  get: (key) => conn.call('tessivane/device_store', 'get', { key }),
  set: (key, value) => conn.call('tessivane/device_store', 'set', { key, value }),
};
const permissions = new Permissions(ui, store, log);
const clipboard = new Clipboard(log);
const microphone = new Microphone(conn, permissions, log);
const player = new Player(conn, resolveUrl, log);
const picker = new Picker(ui, token, log, permissions);
const share = new Share(ui, resolveUrl, clipboard, log);
const printer = new Printer(ui, resolveUrl, log);
// The phone's mail app is the Mail panel: "message:" addresses open it.
const urls = new UrlOpener(ui, log, { 'message:': () => mail.handlers().open() },
  () => conn.call('tessivane/url', 'closed', {}).catch((e) => log('warn', `in-app browser close not reported (${e.message})`)));
const tracking = new Tracking(ui, store, log);
permissions.extraRows.push((sheet) => tracking.settingsRow(sheet));
const nativeWebViews = new NativeWebViews($('screen-frame'), conn, log);
const inAppWebViews = new NativeWebViews($('screen-frame'), conn, log, 'tessivane/inapp_webview', 'inapp-webviews');
const haptics = new Haptics($('phone'), log, onNextFrame);
const notifications = new Notifications(ui, conn, permissions, log, () => {
  if (lifecycle !== 'resumed') foreground();
});
const identityPages = new IdentityPages(ui, log);
const storeReview = new StoreReview(ui, log);
const shareSheet = new ShareSheet($('share-panel'), conn, picker, log, async () => {
  if (lifecycle !== 'resumed') await foreground();
});
const mail = new MailApp($('mail-panel'), conn, log, () => {
  if (lifecycle !== 'resumed') foreground();
});

// The Live Activity, the widget, the keep-awake switch and the battery. Their links open the app
// with the link, as the phone does.
const surfaces = new Surfaces({
  conn,
  log,
  openLink: async (url) => {
    if (lifecycle !== 'resumed') await foreground();
    try {
      const answer = await conn.call('tessivane/deeplink', 'open', { url });
      log('info', `${url} opened in the app (${answer?.handled ?? 'taken'})`);
    } catch (e) {
      log('warn', `${url} not delivered: ${e.message}`);
    }
  },
  liveActivityPanel: $('live-activity-panel'),
  widgetPanel: $('widget-panel'),
  island: $('island'),
  screenBadge: $('screen-status'),
  batteryIcon: $('battery'),
  onBattery: (b) => showBatteryControls(b),
});

// The watch beside the phone, with its own program and socket.
const watch = new WatchPanel({ conn, log, panel: $('watch-panel'), locale: () => device.locale });
window.tessivaneWatch = watch;

let online = true;

const channels = {
  'tessivane/permissions': permissions.handlers(),
  'tessivane/microphone': microphone.handlers(),
  'tessivane/player': player.handlers(),
  'tessivane/picker': picker.handlers(),
  'tessivane/notifications': notifications.handlers(),
  'tessivane/handoff': shareSheet.handlers(),
  'tessivane/clipboard': clipboard.handlers(),
  'tessivane/url': urls.handlers(),
  'tessivane/share': share.handlers(),
  'tessivane/print': printer.handlers(),
  'tessivane/haptics': haptics.handlers(),
  'tessivane/webview': {
    postMessage: async (a) => renderer.postToWebview(a?.id, typeof a?.message === 'string' ? a.message : JSON.stringify(a?.message)),
    clearData: async (a) => {
      const done = renderer.clearWebviewData(a?.id);
      if (done) log('info', `web view ${a.id}: ${done}`);
      return done !== null;
    },
  },
  'tessivane/connectivity': { check: async () => ({ online }) },
  'tessivane/identity': identityPages.handlers(),
  'tessivane/mail': mail.handlers(),
  'tessivane/store_review': storeReview.handlers(),
  'tessivane/native_webview': nativeWebViews.handlers(),
  'tessivane/inapp_webview': inAppWebViews.handlers(),
  'com.velmoro/tracking_transparency': tracking.handlers(),
  'tessivane/quick_actions': { setItems: async (a) => { showQuickActions(a?.items); return null; } },
  // The app's status-bar content ("light" on a dark app, "dark" on a light one), drawn while the
  // app is in front; the home screen keeps the device's own.
  'tessivane/system_chrome': {
    setStatusBarStyle: async (a) => {
      if (a?.content !== 'light' && a?.content !== 'dark') throw new ChannelError('bad-args', 'content is "light" or "dark"');
      $('phone').dataset.statusContent = a.content;
      return null;
    },
  },
  ...surfaces.handlers(),
};

// The app's home-screen shortcuts ("setItems"); choosing one opens the app with it ("launch").
function showQuickActions(items) {
  const box = $('quick-actions');
  box.replaceChildren();
  for (const item of Array.isArray(items) ? items : []) {
    if (typeof item?.type !== 'string') continue;
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = typeof item.localizedTitle === 'string' ? item.localizedTitle : item.type;
    button.addEventListener('click', async () => {
      if (lifecycle !== 'resumed') foreground();
      try {
        await conn.call('tessivane/quick_actions', 'launch', { type: item.type });
      } catch (e) {
        log('warn', `shortcut not delivered: ${e.message}`);
      }
    });
    box.append(button);
  }
  if (!box.childElementCount) box.textContent = 'none';
}

async function answerCall(msg) {
  const { id, channel, method } = msg;
  if (id === undefined || typeof channel !== 'string' || typeof method !== 'string') {
    log('error', `malformed call ignored: ${JSON.stringify(msg).slice(0, 160)}`);
    return;
  }
  const handlers = channels[channel];
  if (!handlers) {
    conn.replyError(id, 'unimplemented', `no device channel "${channel}"`);
    return;
  }
  // Event channels' "listen" and "cancel", unless the channel has a method of that name (the
  // notifications' "cancel").
  if ((method === 'listen' || method === 'cancel') && !Object.hasOwn(handlers, method)) {
    conn.reply(id, null);
    return;
  }
  const fn = handlers[method];
  if (!fn) {
    conn.replyError(id, 'notImplemented', `"${channel}" has no method "${method}"`);
    return;
  }
  try {
    const result = await fn(msg.args ?? {});
    conn.reply(id, result === undefined ? null : result);
  } catch (e) {
    if (e instanceof ChannelError) {
      conn.replyError(id, e.code, e.message, e.details);
    } else {
      log('error', `${channel} ${method} failed: ${e.message}`);
      conn.replyError(id, 'error', e.message);
    }
  }
}

// ---- device panel ------------------------------------------------------------------------------

let lifecycle = 'resumed';
let refocus = null;

async function lifecycleSteps(states) {
  for (const state of states) {
    lifecycle = state;
    try {
      await conn.call('tessivane/lifecycle', 'state', { state });
    } catch (e) {
      log('warn', `lifecycle ${state} not delivered: ${e.message}`);
    }
  }
  refreshBackgroundTask();
}

// The background task App holds, as the host reports it: {"taskId": n | null, "remaining": s}.
function showBackgroundTask(status) {
  const held = status && Number.isInteger(status.taskId);
  const badge = $('bg-task-status');
  const text = held ? `task ${status.taskId}, ${Math.round(Number(status.remaining) || 0)} s left` : 'none';
  if (badge.textContent !== text) badge.textContent = text; // polled: no redraw when unchanged
  badge.classList.toggle('held', held);
}

async function refreshBackgroundTask() {
  if (!conn.connected) return;
  try {
    showBackgroundTask(await conn.call('tessivane/background_task', 'status', {}));
  } catch (e) {
    log('warn', `background task status not read: ${e.message}`);
  }
}

async function expireBackgroundTask() {
  try {
    const ended = await conn.call('tessivane/background_task', 'expire', {});
    log('info', ended ? 'background task expired' : 'no background task to expire');
  } catch (e) {
    log('warn', `background task not expired: ${e.message}`);
  }
  await refreshBackgroundTask();
}

// Whether a phone call is under way, as the host keeps it: {"callActive","otherAudio"}.
function showCallState(state) {
  const active = state?.callActive === true;
  $('chk-call').checked = active;
  $('call-status').textContent = active ? 'in a call' : 'no call';
}

async function refreshCallState() {
  if (!conn.connected) return;
  try {
    showCallState(await conn.call('tessivane/call_state', 'get', {}));
  } catch (e) {
    log('warn', `call state not read: ${e.message}`);
  }
}

async function setCallActive(callActive) {
  try {
    showCallState(await conn.call('tessivane/call_state', 'set', { callActive }));
    log('info', callActive ? 'phone call started' : 'phone call ended');
  } catch (e) {
    log('warn', `call state not set: ${e.message}`);
    await refreshCallState();
  }
}

async function background() {
  if (lifecycle !== 'resumed') return;
  $('btn-background').disabled = true;
  $('home-screen').hidden = false;
  $('phone').classList.add('away'); // the island shows the Live Activity while the app is away
  gestures.enabled = false;
  // The text field keeps its focus for the app; only the keyboard goes away until it comes back.
  lifecycle = 'inactive';
  const focused = document.activeElement;
  refocus = focused && $('app-screen').contains(focused) ? focused : null;
  if (refocus) refocus.blur();
  keyboard.show(false);
  log('info', 'app sent to the background');
  await lifecycleSteps(['inactive', 'hidden', 'paused']);
  $('btn-foreground').disabled = false;
}

async function foreground() {
  if (lifecycle !== 'paused') return;
  $('btn-foreground').disabled = true;
  $('home-screen').hidden = true;
  $('phone').classList.remove('away');
  log('info', 'app brought back');
  await lifecycleSteps(['hidden', 'inactive', 'resumed']);
  gestures.enabled = true;
  if (refocus && refocus.isConnected) refocus.focus({ preventScroll: true });
  refocus = null;
  $('btn-background').disabled = false;
}

function sendDevice(data) {
  Object.assign(device, data);
  if (data.locale) {
    showSystemLanguage();
    watch.localeChanged();
  }
  conn.sendRaw({ type: 'device', data });
}

// The phone draws text with the glyph forms of its system language (Han characters differ
// between Chinese, Japanese and Korean), so the screen carries that language.
function showSystemLanguage() {
  $('app-screen').lang = device.locale;
}

// The panel is the phone's hardware and system: pressing it leaves the focus in the app's field.
for (const b of document.querySelectorAll('#controls button, #controls input[type=checkbox]')) {
  b.addEventListener('mousedown', (e) => e.preventDefault());
}

$('btn-background').addEventListener('click', background);
$('btn-foreground').addEventListener('click', foreground);
$('home-app-icon').addEventListener('click', foreground);
$('btn-webview-kill')?.addEventListener('click', () => {
  nativeWebViews.terminateAll();
  inAppWebViews.terminateAll();
});
$('btn-memory').addEventListener('click', async () => {
  log('info', 'memory pressure');
  try { await conn.call('tessivane/lifecycle', 'memoryPressure', {}); } catch (e) { log('warn', `memory pressure not delivered: ${e.message}`); }
});
$('chk-offline').addEventListener('change', async (e) => {
  online = !e.target.checked;
  $('phone').classList.toggle('offline', !online);
  log('info', online ? 'online' : 'offline');
  try { await conn.call('tessivane/connectivity', 'changed', { online }); } catch (err) { log('warn', `connectivity not delivered: ${err.message}`); }
});
function showBrightness(brightness) {
  $('chk-dark').checked = brightness === 'dark';
  $('phone').classList.toggle('dark', brightness === 'dark');
  $('phone').classList.toggle('light', brightness === 'light');
}
$('chk-dark').addEventListener('change', (e) => {
  const brightness = e.target.checked ? 'dark' : 'light';
  showBrightness(brightness);
  sendDevice({ brightness });
  saveDeviceSettings();
});
$('chk-call').addEventListener('change', (e) => setCallActive(e.target.checked));
function showBatteryControls(b) {
  $('rng-battery').value = String(b.level);
  $('battery-level').textContent = `${b.level}%`;
  $('chk-charging').checked = b.charging;
}
$('rng-battery').addEventListener('input', (e) => { $('battery-level').textContent = `${e.target.value}%`; });
$('rng-battery').addEventListener('change', (e) => surfaces.setBattery({ level: Number(e.target.value) }));
$('chk-charging').addEventListener('change', (e) => surfaces.setBattery({ charging: e.target.checked }));
$('btn-expire').addEventListener('click', expireBackgroundTask);
$('sel-text-scale').addEventListener('change', (e) => {
  sendDevice({ textScale: Number(e.target.value) });
  saveDeviceSettings();
});
// The phone's language starts as the browser's; a language the list lacks is added to it.
{
  const select = $('sel-locale');
  if (![...select.options].some((o) => o.value === device.locale)) select.add(new Option(device.locale, device.locale), 0);
  select.value = device.locale;
  showSystemLanguage();
  select.addEventListener('change', (e) => {
    log('info', `system language ${e.target.value}`);
    sendDevice({ locale: e.target.value });
    saveDeviceSettings();
  });
}

// The phone's own settings (language, dark mode, text size) are device state: kept in the device
// store, so that a reload or a restart finds them as they were.
const DEVICE_SETTINGS_KEY = 'device_settings';
function saveDeviceSettings() {
  const { locale, brightness, textScale } = device;
  store.set(DEVICE_SETTINGS_KEY, { locale, brightness, textScale })
    .catch((e) => log('warn', `device settings not stored: ${e.message}`));
}
async function loadDeviceSettings() {
  let saved;
  try {
    saved = await store.get(DEVICE_SETTINGS_KEY);
  } catch (e) {
    log('warn', `device settings not read: ${e.message}`);
    return;
  }
  if (!saved || typeof saved !== 'object') return;
  const changed = {};
  if (typeof saved.locale === 'string' && saved.locale && saved.locale !== device.locale) {
    const select = $('sel-locale');
    if (![...select.options].some((o) => o.value === saved.locale)) select.add(new Option(saved.locale, saved.locale), 0);
    select.value = saved.locale;
    changed.locale = saved.locale;
  }
  if ((saved.brightness === 'dark' || saved.brightness === 'light') && saved.brightness !== device.brightness) {
    showBrightness(saved.brightness);
    changed.brightness = saved.brightness;
  }
  const scale = Number(saved.textScale);
  if (Number.isFinite(scale) && scale > 0 && scale !== device.textScale
      && [...$('sel-text-scale').options].some((o) => Number(o.value) === scale)) {
    $('sel-text-scale').value = [...$('sel-text-scale').options].find((o) => Number(o.value) === scale).value;
    changed.textScale = scale;
  }
  if (Object.keys(changed).length) sendDevice(changed);
}
$('btn-notifications').addEventListener('click', () => notifications.toggleCentre());
$('btn-settings').addEventListener('click', () => permissions.openSettings());
$('btn-screenshot').addEventListener('click', async () => {
  try {
    const url = await takeScreenshot($('screen-frame'));
    const a = document.createElement('a');
    a.href = url;
    a.download = `tessivane-${new Date().toISOString().replace(/[:.]/g, '-')}.png`;
    a.click();
    log('info', `screenshot saved as ${a.download}`);
  } catch (e) {
    log('error', `screenshot failed: ${e.message}`);
  }
  conn.call('tessivane/screenshot', 'taken', {}).catch(() => {});
});

// Reduced motion follows the browser's setting.
matchMedia('(prefers-reduced-motion: reduce)').addEventListener('change', (e) => sendDevice({ reducedMotion: e.matches }));

// The status-bar clock.
function tickClock() {
  const d = new Date();
  $('clock').textContent = `${d.getHours()}:${String(d.getMinutes()).padStart(2, '0')}`;
}
tickClock();
setInterval(tickClock, 10000);

// Load the stored permission answers on every (re)connection.
const origStatus = conn.opts.onStatus;
conn.opts.onStatus = (s) => {
  origStatus(s);
  if (s === 'connected') {
    loadDeviceSettings();
    permissions.load();
    tracking.load();
    refreshBackgroundTask();
    refreshCallState();
    surfaces.refreshBattery();
    mail.refresh();
  }
};

// App may begin or end its background task at any moment: look again every 2 s while the page is
// in sight.
setInterval(() => {
  if (document.visibilityState === 'visible') refreshBackgroundTask();
}, 2000);

// New mail arrives in the back end's outbox: look again every 3 s while the page is in sight.
$('btn-mail-refresh').addEventListener('click', () => mail.refresh());
setInterval(() => {
  if (document.visibilityState === 'visible' && conn.connected) mail.refresh();
}, 3000);

if (!token) log('warn', 'the page address has no token: the host will refuse the connection');
conn.start();

// For tests and for poking at the page from the console.
window.tessivane = { renderer, conn, gestures, permissions, notifications, surfaces, clipboard, player, microphone, mail, identityPages, tracking, nativeWebViews, inAppWebViews, log: logEntries, device };
