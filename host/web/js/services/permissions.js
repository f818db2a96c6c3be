// Permission prompts as the phone draws them, with answers kept in the host's data folder.

import { ChannelError } from '../connection.js';

export const PERMISSIONS = ['microphone', 'notification', 'camera', 'photos'];
export const STATUSES = ['granted', 'denied', 'permanentlyDenied', 'restricted', 'limited', 'provisional'];

const PROMPTS = {
  microphone: ['“Tessivane” Would Like to Access the Microphone', 'Tessivane records your voice to take notes for you.'],
  notification: ['“Tessivane” Would Like to Send You Notifications', 'Notifications may include alerts, sounds and icon badges.'],
  camera: ['“Tessivane” Would Like to Access the Camera', 'Tessivane uses the camera to scan documents.'],
  photos: ['“Tessivane” Would Like to Access Your Photos', 'Tessivane imports the photos you choose.'],
};

export class Permissions {
  constructor(ui, store, log) {
    this.ui = ui;
    this.store = store;
    this.log = log;
    this.answers = {};
    this.prompting = false;
    this.listeners = [];
    this.extraRows = []; // (sheet) => void: more rows of the settings sheet
  }

  // Reads the stored answers; `ready()` waits for the latest read (a host call may arrive first).
  load() {
    this.loading = this.readStored();
    return this.loading;
  }

  ready() {
    return this.loading ?? Promise.resolve();
  }

  async readStored() {
    try {
      const saved = await this.store.get('permissions');
      if (saved && typeof saved === 'object') {
        this.answers = {};
        for (const p of PERMISSIONS) if (STATUSES.includes(saved[p])) this.answers[p] = saved[p];
      }
    } catch (e) {
      this.log('warn', `permission answers kept in memory only (${e.code ?? ''} ${e.message})`);
    }
    this.changed();
  }

  status(p) {
    return this.answers[p] ?? 'denied';
  }

  async set(p, status) {
    if (status === 'denied') delete this.answers[p]; else this.answers[p] = status;
    this.changed();
    try {
      await this.store.set('permissions', this.answers);
    } catch (e) {
      this.log('warn', `permission answers not saved (${e.code ?? ''} ${e.message})`);
    }
  }

  changed() {
    for (const f of this.listeners) f();
  }

  check(p) {
    if (!PERMISSIONS.includes(p)) throw new ChannelError('invalid-argument', `unknown permission "${p}"`);
  }

  async request(p) {
    this.check(p);
    if (this.answers[p] !== undefined) return this.answers[p];
    if (this.prompting) {
      throw new ChannelError('ERROR_ALREADY_REQUESTING_PERMISSIONS', 'A request for permissions is already running');
    }
    this.prompting = true;
    try {
      const [title, message] = PROMPTS[p];
      const buttons = p === 'photos'
        ? [{ label: 'Limit Access…', value: 'limited' }, { label: 'Allow Full Access', value: 'granted' },
          { label: 'Don’t Allow', value: 'permanentlyDenied', strong: true }]
        : [{ label: 'Don’t Allow', value: 'permanentlyDenied' }, { label: 'Allow', value: 'granted', strong: true }];
      const answer = await this.ui.alert({ title, message, buttons, name: `permission-${p}` });
      this.log('info', `${p} permission: ${answer}`);
      await this.set(p, answer);
      return answer;
    } finally {
      this.prompting = false;
    }
  }

  // The settings sheet: every permission with a status chosen by hand.
  openSettings() {
    return this.ui.sheet('settings', 'Settings · Tessivane', (sheet, close) => {
      for (const p of PERMISSIONS) {
        const row = this.ui.el('label', 'item');
        row.style.display = 'flex';
        row.style.justifyContent = 'space-between';
        row.append(this.ui.el('span', '', p));
        const sel = document.createElement('select');
        sel.name = p;
        for (const s of STATUSES) {
          const o = document.createElement('option');
          o.value = s;
          o.textContent = s === 'denied' ? 'not asked (denied)' : s;
          sel.append(o);
        }
        sel.value = this.status(p);
        sel.addEventListener('change', () => { this.set(p, sel.value); this.log('info', `settings: ${p} = ${sel.value}`); });
        row.append(sel);
        sheet.append(row);
      }
      for (const row of this.extraRows) row(sheet);
      sheet.append(this.ui.button('Done', () => close(true), true));
    });
  }

  handlers() {
    return {
      status: async (a) => { this.check(a?.permission); return this.status(a.permission); },
      request: async (a) => this.request(a?.permission),
      openSettings: async () => { this.openSettings(); return true; },
    };
  }
}

// The tracking prompt ("com.velmoro/tracking_transparency"): asked once, the answer kept in the
// host's data folder (device store key "tracking") like the permission answers.
export const TRACKING_STATUSES = ['notDetermined', 'restricted', 'denied', 'authorized'];

export class Tracking {
  constructor(ui, store, log) {
    this.ui = ui;
    this.store = store;
    this.log = log;
    this.answer = 'notDetermined';
    this.prompt = null;
  }

  async load() {
    try {
      const saved = await this.store.get('tracking');
      this.answer = TRACKING_STATUSES.includes(saved) ? saved : 'notDetermined';
    } catch (e) {
      this.log('warn', `tracking answer kept in memory only (${e.code ?? ''} ${e.message})`);
    }
  }

  async set(status) {
    this.answer = status;
    try {
      await this.store.set('tracking', status);
    } catch (e) {
      this.log('warn', `tracking answer not saved (${e.code ?? ''} ${e.message})`);
    }
  }

  // Shows the prompt when undecided (one prompt for callers that ask together); else the answer.
  async request() {
    if (this.answer !== 'notDetermined') return this.answer;
    if (!this.prompt) {
      this.prompt = this.ui.alert({
        title: 'Allow “Tessivane” to track your activity across other companies’ apps and websites?',
        message: 'Your data will be used to measure which campaigns brought you to Tessivane.',
        buttons: [{ label: 'Ask App Not to Track', value: 'denied' }, { label: 'Allow', value: 'authorized' }],
        name: 'tracking',
      }).then(async (answer) => {
        this.log('info', `tracking: ${answer}`);
        await this.set(answer);
        return answer;
      }).finally(() => { this.prompt = null; });
    }
    return this.prompt;
  }

  // A row of the settings sheet.
  settingsRow(sheet) {
    const row = this.ui.el('label', 'item');
    row.style.display = 'flex';
    row.style.justifyContent = 'space-between';
    row.append(this.ui.el('span', '', 'tracking'));
    const sel = document.createElement('select');
    sel.name = 'tracking';
    for (const s of TRACKING_STATUSES) {
      const o = document.createElement('option');
      o.value = s;
      o.textContent = s;
      sel.append(o);
    }
    sel.value = this.answer;
    sel.addEventListener('change', () => { this.set(sel.value); this.log('info', `settings: tracking = ${sel.value}`); });
    row.append(sel);
    sheet.append(row);
  }

  handlers() {
    return {
      getTrackingStatus: async () => this.answer,
      requestTrackingAuthorization: async () => this.request(),
    };
  }
}
