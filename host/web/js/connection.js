// The page's end of the WebSocket to the host: hello on every (re)connect, reconnect with
// backoff after a drop, and the bookkeeping of the page's own calls to the host.

export class ChannelError extends Error {
  constructor(code, message, details = null) {
    super(message);
    this.code = code;
    this.details = details;
  }
}

const MIN_BACKOFF_MS = 250;
const MAX_BACKOFF_MS = 5000;
const CALL_TIMEOUT_MS = 15000;

export class Connection {
  // opts: { url, hello() -> message, onMessage(msg), onStatus(text), log(level, text) }
  constructor(opts) {
    this.opts = opts;
    this.ws = null;
    this.nextCallId = 1;
    this.pending = new Map();
    this.attempt = 0;
    this.timer = null;
    this.stopped = false;
    this.connectedOnce = false;
  }

  start() {
    this.stopped = false;
    this.open();
  }

  stop() {
    this.stopped = true;
    clearTimeout(this.timer);
    if (this.ws) this.ws.close();
  }

  get connected() {
    return this.ws !== null && this.ws.readyState === WebSocket.OPEN;
  }

  open() {
    clearTimeout(this.timer);
    this.opts.onStatus('connecting');
    let ws;
    try {
      ws = new WebSocket(this.opts.url);
    } catch (e) {
      this.opts.log('error', `cannot open the socket: ${e.message}`);
      this.retry();
      return;
    }
    this.ws = ws;
    ws.onopen = () => {
      this.attempt = 0;
      // The hello goes first: the host drops anything a page sends before it.
      this.sendRaw(this.opts.hello());
      this.connectedOnce = true;
      this.opts.onStatus('connected');
    };
    ws.onmessage = (e) => this.receive(e.data);
    ws.onclose = () => {
      if (this.ws !== ws) return;
      this.ws = null;
      this.failPending();
      if (this.stopped) { this.opts.onStatus('stopped'); return; }
      this.opts.onStatus('disconnected');
      this.retry();
    };
    ws.onerror = () => { /* onclose follows */ };
  }

  retry() {
    const delay = Math.min(MAX_BACKOFF_MS, MIN_BACKOFF_MS * 2 ** this.attempt);
    this.attempt += 1;
    const jitter = delay * 0.2 * Math.random();
    this.opts.log('info', `reconnecting in ${Math.round(delay + jitter)} ms`);
    this.timer = setTimeout(() => this.open(), delay + jitter);
  }

  failPending() {
    for (const [, p] of this.pending) {
      clearTimeout(p.timer);
      p.reject(new ChannelError('disconnected', 'the host connection dropped'));
    }
    this.pending.clear();
  }

  receive(text) {
    let msg;
    try {
      if (typeof text !== 'string') throw new Error('binary message');
      msg = JSON.parse(text);
      if (!msg || typeof msg !== 'object' || Array.isArray(msg) || typeof msg.type !== 'string') {
        throw new Error('not a message object');
      }
    } catch (e) {
      this.opts.log('error', `bad message from the host ignored (${e.message}): ${String(text).slice(0, 120)}`);
      return;
    }
    if (msg.type === 'reply') {
      const p = this.pending.get(msg.id);
      if (!p) {
        this.opts.log('warn', `reply to unknown call ${msg.id} ignored`);
        return;
      }
      this.pending.delete(msg.id);
      clearTimeout(p.timer);
      if (msg.error && typeof msg.error === 'object') {
        p.reject(new ChannelError(String(msg.error.code ?? 'error'), String(msg.error.message ?? ''), msg.error.details ?? null));
      } else {
        p.resolve(msg.result ?? null);
      }
      return;
    }
    try {
      this.opts.onMessage(msg);
    } catch (e) {
      this.opts.log('error', `handling a "${msg.type}" message failed: ${e.message}`);
    }
  }

  sendRaw(msg) {
    if (!this.connected) return false;
    this.ws.send(JSON.stringify(msg));
    return true;
  }

  // A call from the page to a host or app channel; resolves with the reply's result.
  call(channel, method, args = {}) {
    if (!this.connected) return Promise.reject(new ChannelError('disconnected', 'not connected to the host'));
    const id = this.nextCallId;
    this.nextCallId += 1;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new ChannelError('timeout', `no reply to ${channel} ${method}`));
      }, CALL_TIMEOUT_MS);
      this.pending.set(id, { resolve, reject, timer });
      this.sendRaw({ type: 'call', id, channel, method, args });
    });
  }

  reply(id, result) {
    this.sendRaw({ type: 'reply', id, result: result === undefined ? null : result });
  }

  replyError(id, code, message, details = null) {
    this.sendRaw({ type: 'reply', id, error: { code, message, details } });
  }

  stream(channel, event) {
    return this.sendRaw({ type: 'stream', channel, event });
  }

  streamError(channel, code, message, details = null) {
    return this.sendRaw({ type: 'stream', channel, error: { code, message, details } });
  }

  streamDone(channel) {
    return this.sendRaw({ type: 'stream', channel, done: true });
  }
}
