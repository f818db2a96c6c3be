// The sign-in services of the device: a provider's sign-in page ("tessivane/identity") opened in
// a sheet over the phone, and the mail app's inbox ("tessivane/mail"), which lists the messages the
// back end would have mailed (its outbox) and opens their links in App as deep links.

import { ChannelError } from '../connection.js';

const PROVIDERS = new Set(['apple.com', 'google.com', 'microsoft.com']);

export class IdentityPages {
  constructor(ui, log) {
    this.ui = ui;
    this.log = log;
    this.open = null;
  }

  // {providerId, url, state}: shows the provider's page; the page sends the browser back to
  // identity-callback.html with the tokens in the address's fragment, which posts them here.
  signIn(a = {}) {
    const providerId = String(a.providerId ?? '');
    const state = String(a.state ?? '');
    let page;
    try {
      page = new URL(String(a.url ?? ''));
    } catch {
      throw new ChannelError('invalid-argument', 'The sign-in page address is not valid');
    }
    if (!PROVIDERS.has(providerId) || !state || !/^https?:$/.test(page.protocol)) {
      throw new ChannelError('invalid-argument', 'A sign-in page needs a provider, an http address and a state');
    }
    if (this.open) throw new ChannelError('already_active', 'A sign-in page is already open');
    page.searchParams.set('redirect_uri', `${location.origin}/identity-callback.html`);
    page.searchParams.set('state', state);
    this.log('info', `sign-in page of ${providerId} opened`);
    return new Promise((resolve, reject) => {
      let finish;
      const onMessage = (e) => {
        if (e.origin !== location.origin || e.data?.kind !== 'tessivane-identity') return;
        const got = new URLSearchParams(String(e.data.fragment ?? ''));
        if (got.get('state') !== state) {
          this.log('warn', 'sign-in page answered with another state; ignored');
          return;
        }
        finish({ providerId: got.get('provider_id') ?? providerId, idToken: got.get('id_token') ?? '',
                 accessToken: got.get('access_token'), state });
      };
      window.addEventListener('message', onMessage);
      this.open = this.ui.sheet('identity', null, (sheet, close) => {
        sheet.classList.add('identity-sheet');
        const bar = this.ui.el('div', 'identity-bar');
        bar.append(this.ui.el('span', 'identity-host', page.host));
        bar.append(this.ui.button('Cancel', () => close(null)));
        const frame = document.createElement('iframe');
        frame.className = 'identity-frame';
        frame.title = `Sign in (${providerId})`;
        frame.dataset.testid = 'identity-frame';
        frame.src = page.toString();
        sheet.append(bar, frame);
        finish = (result) => close(result);
      });
      this.open.then((result) => {
        window.removeEventListener('message', onMessage);
        this.open = null;
        if (result && result.idToken) {
          this.log('info', `signed in at the ${providerId} page`);
          resolve(result);
        } else {
          this.log('info', `sign-in page of ${providerId} closed`);
          reject(new ChannelError('canceled', 'The sign-in page was closed'));
        }
      });
    });
  }

  handlers() {
    return { signIn: (a) => this.signIn(a) };
  }
}

// The mail app: the outbox as an inbox. Opening a message's link hands it to App as a deep link
// ("tessivane/deeplink" "open"), as tapping a link in the phone's mail app would.
export class MailApp {
  constructor(panel, conn, log, onOpen) {
    this.panel = panel;
    this.conn = conn;
    this.log = log;
    this.onOpen = onOpen;
  }

  async refresh() {
    const list = this.panel.querySelector('#mail-list');
    let messages = [];
    let failure = null;
    try {
      messages = (await this.conn.call('tessivane/outbox', 'list', {})) ?? [];
    } catch (e) {
      failure = e.message;
    }
    // The list is polled every few seconds: the panel is redrawn only when its content changed.
    const shown = JSON.stringify([failure, messages]);
    if (shown === this.shown) return;
    this.shown = shown;
    if (failure !== null) {
      list.replaceChildren(Object.assign(document.createElement('li'), { className: 'placeholder', textContent: `No inbox (${failure})` }));
      return;
    }
    if (!messages.length) {
      list.replaceChildren(Object.assign(document.createElement('li'), { className: 'placeholder', textContent: 'No mail yet' }));
      return;
    }
    const items = messages.slice().reverse().map((m) => {
      const li = document.createElement('li');
      li.className = 'mail-item';
      const head = document.createElement('div');
      head.className = 'mail-head';
      head.textContent = `${m.subject ?? '(no subject)'} · to ${m.to ?? '?'}`;
      const open = document.createElement('button');
      open.type = 'button';
      open.textContent = 'Open link';
      open.dataset.testid = 'mail-open-link';
      open.addEventListener('mousedown', (e) => e.preventDefault());
      open.addEventListener('click', () => this.openLink(String(m.link ?? '')));
      li.append(head, open);
      return li;
    });
    list.replaceChildren(...items);
  }

  async openLink(url) {
    if (!/^https?:\/\//i.test(url)) {
      this.log('warn', 'mail link is not a web address; not opened');
      return;
    }
    this.onOpen?.();
    try {
      await this.conn.call('tessivane/deeplink', 'open', { url });
      this.log('info', 'mail link opened in the app');
    } catch (e) {
      this.log('warn', `mail link not taken by the app: ${e.message}`);
    }
  }

  // App's mail-app launcher: this device has one mail app, the panel above.
  handlers() {
    return {
      apps: async () => [{ id: 'device_mail', name: 'Mail' }],
      open: async () => {
        this.panel.scrollIntoView({ block: 'nearest' });
        this.panel.classList.add('flash');
        setTimeout(() => this.panel.classList.remove('flash'), 800);
        await this.refresh();
        return true;
      },
    };
  }
}
