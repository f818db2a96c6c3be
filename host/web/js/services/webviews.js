// The onboarding plug-in's web views ("tessivane/native_webview"): sandboxed iframes in the phone
// screen, hidden while preloaded and full screen once presented. The host keeps their state and
// decides; the page loads them, runs their page scripts and reports what happens.
//
// A page is fetched and shown as `srcdoc` with a <base> of its address and, first in its head, the
// bridge objects the host asked for (`window.onboardingChannel`, `window.OB3Host`). Each load has
// a secret of its own: only the web view's own document (never a frame inside it) knows it, so
// only that document's messages are passed on. A document that arrives without the bridge (the
// page navigated on its own) is blanked and reported as a failed navigation; links and forms of
// the page ask the host first, which allows only the onboarding origin.

const LOAD_TIMEOUT_MS = 60000;
// How long after a document's load the page waits for it to check in before taking it for a
// document without the bridge (the frame's messages and load events may come in either order).
const CHECKIN_GRACE_MS = 800;

function secret() {
  const b = new Uint8Array(16);
  crypto.getRandomValues(b);
  return Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
}

function scriptText(value) {
  return JSON.stringify(value).replace(/</g, '\\u003c').replace(/\u2028/g, '\\u2028').replace(/\u2029/g, '\\u2029');
}

// Runs first in the web view's document.
function bridgeScript(nonce, shims) {
  return `<script>(function(){var k=${scriptText(nonce)},names=${scriptText(shims)},p=parent;`
    + 'function post(kind,extra){var m={tessivaneWebView:k,kind:kind};for(var x in extra)m[x]=extra[x];'
    + 'try{p.postMessage(m,"*");}catch(e){m.body=String(extra.body);p.postMessage(m,"*");}}'
    + 'names.forEach(function(n){Object.defineProperty(window,n,{value:Object.freeze({postMessage:function(message){'
    + 'post("message",{handler:n,body:message});}}),configurable:false,writable:false,enumerable:true});});'
    + 'function here(u){try{var a=new URL(u,document.baseURI),b=new URL(document.baseURI);a.hash="";b.hash="";return a.href===b.href;}catch(e){return false;}}'
    + 'document.addEventListener("click",function(e){var a=e.target&&e.target.closest?e.target.closest("a[href]"):null;'
    + 'if(!a||e.defaultPrevented)return;e.preventDefault();var h=a.getAttribute("href")||"";'
    + 'if(here(a.href)){var id=decodeURIComponent(new URL(a.href).hash.slice(1));var t=id&&document.getElementById(id);if(t)t.scrollIntoView();return;}'
    + 'if(h)post("navigate",{url:a.href});},true);'
    + 'document.addEventListener("submit",function(e){e.preventDefault();var f=e.target;'
    + 'if(f&&(f.method||"get").toLowerCase()==="get"){var u=new URL(f.action||document.baseURI);'
    + 'new FormData(f).forEach(function(v,n){u.searchParams.append(n,String(v));});post("navigate",{url:u.href});}},true);'
    + 'addEventListener("message",function(e){var d=e.data;if(e.source!==p||!d||d.tessivaneWebView!==k)return;'
    + 'if(d.kind==="evaluate"){try{(0,eval)(String(d.script));}catch(err){}}'
    + 'else if(d.kind==="ping"){post("pong",{seq:d.seq});}});'
    + 'addEventListener("load",function(){post("loaded",{});});'
    + 'post("checkin",{});var s=document.currentScript;if(s)s.remove();})();</script>';
}

function escapeAttr(text) {
  return text.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');
}

function withBridge(html, url, nonce, shims) {
  const head = `<base href="${escapeAttr(url)}">${bridgeScript(nonce, shims)}`;
  const m = /<head[^>]*>/i.exec(html);
  if (m) return html.slice(0, m.index + m[0].length) + head + html.slice(m.index + m[0].length);
  const doctype = /^\s*<!doctype[^>]*>/i.exec(html);
  if (doctype) return `${doctype[0]}<head>${head}</head>${html.slice(doctype[0].length)}`;
  return `<head>${head}</head>${html}`;
}

// The same web views serve the app's own web views ("tessivane/inapp_webview", a layer of their
// own): there the app decides the navigation and may load HTML text it holds.
export class NativeWebViews {
  constructor(screen, conn, log, channel = 'tessivane/native_webview', layerId = 'native-webviews') {
    this.conn = conn;
    this.log = log;
    this.channel = channel;
    this.views = new Map();
    this.layer = document.createElement('div');
    this.layer.id = layerId;
    screen.insertBefore(this.layer, screen.querySelector('#status-bar'));
    window.addEventListener('message', (e) => this.onMessage(e));
  }

  report(view, event, extra = {}) {
    this.conn.call(this.channel, 'navigation', { id: view.id, event, ...extra })
      .catch((e) => this.log('warn', `web view ${view.id}: ${event} not reported (${e.message})`));
  }

  create(a) {
    if (!Number.isInteger(a?.id)) throw new Error('create needs an id');
    // The host builds its web views again on a page that takes over (or reconnects); one this
    // page still has stays as it is.
    if (this.views.has(a.id)) return null;
    const el = document.createElement('iframe');
    el.className = 'native-webview';
    el.setAttribute('sandbox', 'allow-scripts allow-forms');
    el.setAttribute('referrerpolicy', 'no-referrer');
    el.setAttribute('allow', 'autoplay');
    el.dataset.webview = String(a.id);
    const view = {
      id: a.id, el, shims: Array.isArray(a.shims) ? a.shims.filter((s) => typeof s === 'string') : [],
      url: null, nonce: null, checkedIn: false, checkins: 0, pings: 0, pong: 0, finished: false, loading: null,
      userAgent: a.userAgent ?? '',
    };
    el.addEventListener('load', () => this.onLoad(view));
    this.views.set(a.id, view);
    this.layer.append(el);
    return null;
  }

  async load(view, url) {
    view.loading?.abort();
    const abort = new AbortController();
    view.loading = abort;
    view.url = url;
    view.nonce = null;
    view.checkedIn = false;
    view.finished = false;
    this.report(view, 'started', { url });
    const timer = setTimeout(() => abort.abort(new Error('The request timed out.')), LOAD_TIMEOUT_MS);
    let html;
    try {
      const res = await fetch(url, { credentials: 'omit', cache: 'no-store', signal: abort.signal });
      html = await res.text();
    } catch (e) {
      if (view.loading !== abort) return; // replaced by a newer load
      view.loading = null;
      const description = abort.signal.aborted ? String(abort.signal.reason?.message ?? 'The request timed out.') : `Could not load the page (${e.message})`;
      this.report(view, 'provisionalFailed', { description });
      return;
    } finally {
      clearTimeout(timer);
    }
    if (view.loading !== abort || !this.views.has(view.id)) return;
    view.loading = null;
    view.nonce = secret();
    view.el.dataset.url = url;
    view.el.srcdoc = withBridge(html, url, view.nonce, view.shims);
  }

  // HTML text the app holds, shown as if it came from `baseUrl` (the device's page when none).
  loadHtml(view, html, baseUrl) {
    view.loading?.abort();
    view.loading = null;
    const url = typeof baseUrl === 'string' && baseUrl ? new URL(baseUrl, location.href).href : location.href;
    view.url = url;
    view.checkedIn = false;
    view.finished = false;
    this.report(view, 'started', { url });
    view.nonce = secret();
    view.el.dataset.url = url;
    view.el.srcdoc = withBridge(html, url, view.nonce, view.shims);
  }

  // Every document the frame loads is asked whether it has the bridge: ours answer; a document the
  // page went to on its own cannot.
  onLoad(view) {
    const nonce = view.nonce;
    if (!this.views.has(view.id) || nonce === null) return; // blank, or a load of ours under way
    const seq = ++view.pings;
    const checkins = view.checkins;
    view.el.contentWindow?.postMessage({ tessivaneWebView: nonce, kind: 'ping', seq }, '*');
    setTimeout(() => {
      // A newer document of ours checked in meanwhile, or this one answered.
      if (view.nonce !== nonce || view.pong >= seq || view.checkins !== checkins) return;
      // A document without the bridge: the page went somewhere on its own.
      this.blank(view);
      this.log('warn', `web view ${view.id}: navigation away from the onboarding page blocked`);
      this.report(view, 'failed', { description: 'Navigation outside the onboarding page is not allowed' });
    }, CHECKIN_GRACE_MS);
  }

  blank(view) {
    view.nonce = null;
    view.checkedIn = false;
    view.el.srcdoc = '<!doctype html><title></title>';
  }

  async onMessage(e) {
    let view = null;
    for (const v of this.views.values()) if (v.el.contentWindow === e.source) { view = v; break; }
    const d = e.data;
    if (!view || !d || typeof d !== 'object' || d.tessivaneWebView === undefined) return;
    if (view.nonce === null || d.tessivaneWebView !== view.nonce) {
      this.log('warn', `web view ${view.id}: a message from outside the onboarding page was dropped`);
      return;
    }
    if (d.kind === 'checkin') {
      view.checkedIn = true;
      view.checkins += 1;
    } else if (d.kind === 'pong') {
      if (Number.isInteger(d.seq)) view.pong = Math.max(view.pong, d.seq);
    } else if (d.kind === 'loaded') {
      if (!view.finished) this.report(view, 'finished', { url: view.url });
      view.finished = true;
    } else if (d.kind === 'message') {
      this.conn.call(this.channel, 'message', {
        id: view.id, handler: String(d.handler), body: d.body === undefined ? null : d.body, url: view.url, mainFrame: true,
      }).catch((err) => this.log('warn', `web view ${view.id}: message not delivered (${err.message})`));
    } else if (d.kind === 'navigate' && typeof d.url === 'string') {
      let allowed = false;
      try {
        allowed = await this.conn.call(this.channel, 'navigate', { id: view.id, url: d.url });
      } catch (err) {
        this.log('warn', `web view ${view.id}: navigation not checked (${err.message})`);
      }
      if (allowed === true) this.load(view, d.url);
      else this.log('warn', `web view ${view.id}: navigation to ${d.url} blocked`);
    }
  }

  view(a) {
    const v = this.views.get(a?.id);
    if (!v) throw new Error(`no web view ${a?.id}`);
    return v;
  }

  destroy(a) {
    const v = this.views.get(a?.id);
    if (!v) return null;
    v.loading?.abort();
    v.el.remove();
    this.views.delete(a.id);
    return null;
  }

  // The device panel's button: the content of every web view ends, as when its process dies.
  terminateAll() {
    for (const v of this.views.values()) {
      if (v.nonce === null && !v.loading) continue;
      v.loading?.abort();
      v.loading = null;
      this.blank(v);
      this.log('info', `web view ${v.id}: content process ended`);
      this.report(v, 'terminated');
    }
  }

  presented() {
    for (const v of this.views.values()) if (v.el.classList.contains('presented')) return v;
    return null;
  }

  handlers() {
    return {
      create: async (a) => this.create(a),
      load: async (a) => {
        if (typeof a?.url !== 'string') throw new Error('load needs a url');
        const v = this.view(a);
        if (typeof a.userAgent === 'string') v.userAgent = a.userAgent;
        if (Array.isArray(a.shims)) v.shims = a.shims.filter((x) => typeof x === 'string');
        // An address relative to this page (a packaged page) is loaded from here.
        this.load(v, new URL(a.url, location.href).href);
        return null;
      },
      loadHtml: async (a) => {
        if (typeof a?.html !== 'string') throw new Error('loadHtml needs the html');
        const v = this.view(a);
        if (Array.isArray(a.shims)) v.shims = a.shims.filter((x) => typeof x === 'string');
        this.loadHtml(v, a.html, a.baseUrl);
        return null;
      },
      reload: async (a) => {
        const v = this.view(a);
        const url = typeof a.url === 'string' ? a.url : v.url;
        if (url) this.load(v, url);
        return null;
      },
      evaluate: async (a) => {
        const v = this.view(a);
        if (v.nonce && v.checkedIn) v.el.contentWindow?.postMessage({ tessivaneWebView: v.nonce, kind: 'evaluate', script: String(a.script ?? '') }, '*');
        return null;
      },
      present: async (a) => {
        const v = this.view(a);
        for (const other of this.views.values()) if (other !== v) other.el.classList.remove('presented');
        v.el.classList.add('presented');
        this.log('info', `web view ${v.id} presented`);
        return null;
      },
      dismiss: async (a) => {
        this.view(a).el.classList.remove('presented');
        this.log('info', `web view ${a.id} dismissed`);
        return null;
      },
      destroy: async (a) => this.destroy(a),
    };
  }
}
