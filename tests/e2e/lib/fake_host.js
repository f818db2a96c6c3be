// A stand-in for the `tessivane` host in page tests: serves host/web over HTTP, speaks the render
// protocol over /ws?token=..., takes uploads, and lets a test script the frames and calls.

import http from 'node:http';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import path from 'node:path';
import os from 'node:os';
import { fileURLToPath } from 'node:url';
import { WebSocketServer } from 'ws';

const here = path.dirname(fileURLToPath(import.meta.url));
export const webRoot = path.resolve(here, '../../../host/web');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.wav': 'audio/wav',
  '.json': 'application/json',
};

export class FakeHost {
  constructor({ token = 'test-token', tree = null } = {}) {
    this.token = token;
    this.tree = tree;          // sent (as a "tree" message) after every hello
    this.frame = 0;
    this.received = [];        // every message from the page, in order
    this.waiters = [];
    this.socket = null;
    this.nextCallId = 1000;
    this.pendingCalls = new Map();
    this.store = {};           // tessivane/device_store
    this.callHandlers = {};    // "channel method" -> (args) => result, for page -> host calls
    this.files = new Map();    // path under /files/ -> { type, body }
    this.uploadDir = null;
    this.connections = 0;
    this.violations = [];       // protocol faults of the page (a test expects none)
    this.pages = new Map();     // extra pages by path (e.g. web-view content): path -> html
  }

  async start() {
    this.uploadDir = await fsp.mkdtemp(path.join(os.tmpdir(), 'tess-upload-'));
    this.server = http.createServer((req, res) => this.http(req, res));
    this.wss = new WebSocketServer({ noServer: true });
    this.server.on('upgrade', (req, sock, head) => {
      const url = new URL(req.url, 'http://x');
      if (url.pathname !== '/ws' || url.searchParams.get('token') !== this.token) {
        sock.write('HTTP/1.1 401 Unauthorized\r\n\r\n');
        sock.destroy();
        return;
      }
      this.wss.handleUpgrade(req, sock, head, (ws) => this.accept(ws));
    });
    await new Promise((r) => this.server.listen(0, '127.0.0.1', r));
    this.port = this.server.address().port;
    this.url = `http://127.0.0.1:${this.port}/?token=${this.token}`;
    return this;
  }

  async stop() {
    for (const c of this.wss.clients) c.terminate();
    await new Promise((r) => this.server.close(r));
    await fsp.rm(this.uploadDir, { recursive: true, force: true });
  }

  accept(ws) {
    this.connections += 1;
    if (this.socket) this.socket.terminate();
    this.socket = ws;
    let greeted = false;
    ws.on('message', (data) => {
      let msg;
      try { msg = JSON.parse(String(data)); } catch { msg = { type: '<unparsable>', text: String(data) }; }
      if (msg.type === '<unparsable>') this.violations.push(`unparsable message: ${msg.text.slice(0, 80)}`);
      if (msg.type === 'hello') greeted = true;
      else if (!greeted) {
        // As the real host: nothing counts before the hello.
        this.violations.push(`"${msg.type}" sent before the hello`);
        return;
      }
      this.received.push(msg);
      this.handle(msg);
      for (const w of [...this.waiters]) {
        if (w.pred(msg)) {
          this.waiters.splice(this.waiters.indexOf(w), 1);
          clearTimeout(w.timer);
          w.resolve(msg);
        }
      }
    });
    ws.on('close', () => { if (this.socket === ws) this.socket = null; });
  }

  handle(msg) {
    if (msg.type === 'hello' && this.tree) {
      this.send({ type: 'tree', frame: ++this.frame, root: this.tree });
    } else if (msg.type === 'reply') {
      const p = this.pendingCalls.get(msg.id);
      if (p) { this.pendingCalls.delete(msg.id); p(msg); }
    } else if (msg.type === 'call') {
      const key = `${msg.channel} ${msg.method}`;
      if (msg.channel === 'tessivane/device_store') {
        if (msg.method === 'get') this.send({ type: 'reply', id: msg.id, result: this.store[msg.args.key] ?? null });
        else { this.store[msg.args.key] = msg.args.value; this.send({ type: 'reply', id: msg.id, result: null }); }
      } else if (this.callHandlers[key]) {
        this.send({ type: 'reply', id: msg.id, result: this.callHandlers[key](msg.args) ?? null });
      } else {
        this.send({ type: 'reply', id: msg.id, result: null });
      }
    }
  }

  send(msg) {
    if (!this.socket) throw new Error('no page connected');
    this.socket.send(typeof msg === 'string' ? msg : JSON.stringify(msg));
  }

  patch(ops) {
    this.send({ type: 'patch', frame: ++this.frame, ops });
  }

  // Resolves with the first message from the page (already received or coming) that matches.
  waitFor(pred, { timeout = 5000, since = 0 } = {}) {
    const old = this.received.slice(since).find(pred);
    if (old) return Promise.resolve(old);
    return new Promise((resolve, reject) => {
      const w = { pred, resolve };
      w.timer = setTimeout(() => {
        this.waiters.splice(this.waiters.indexOf(w), 1);
        reject(new Error(`timed out waiting for a page message (${pred})`));
      }, timeout);
      this.waiters.push(w);
    });
  }

  waitForEvent(id, event, opts) {
    return this.waitFor((m) => m.type === 'event' && m.id === id && m.event === event, opts);
  }

  // A host -> page call; resolves with the page's whole reply message.
  call(channel, method, args = {}) {
    const id = this.nextCallId++;
    return new Promise((resolve) => {
      this.pendingCalls.set(id, resolve);
      this.send({ type: 'call', id, channel, method, args });
    });
  }

  drop() {
    if (this.socket) this.socket.terminate();
    this.socket = null;
  }

  async http(req, res) {
    const url = new URL(req.url, 'http://x');
    try {
      if (url.pathname === '/upload' && req.method === 'POST') {
        if (url.searchParams.get('token') !== this.token) { res.writeHead(401).end(); return; }
        const name = path.basename(url.searchParams.get('name') ?? '');
        if (!name || name === '.' || name === '..') { res.writeHead(400).end(); return; }
        const chunks = [];
        for await (const c of req) chunks.push(c);
        const body = Buffer.concat(chunks);
        const file = path.join(this.uploadDir, name);
        await fsp.writeFile(file, body);
        res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify({ path: file, name, size: body.length }));
        return;
      }
      if (this.pages.has(url.pathname)) {
        res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' }).end(this.pages.get(url.pathname));
        return;
      }
      if (url.pathname.startsWith('/files/')) {
        const f = this.files.get(url.pathname);
        if (!f || url.searchParams.get('token') !== this.token) { res.writeHead(404).end(); return; }
        res.writeHead(200, { 'Content-Type': f.type }).end(f.body);
        return;
      }
      const rel = url.pathname === '/' ? 'index.html' : decodeURIComponent(url.pathname.slice(1));
      const file = path.resolve(webRoot, rel);
      if (!file.startsWith(webRoot + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
        res.writeHead(404).end('not found');
        return;
      }
      res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] ?? 'application/octet-stream', 'Cache-Control': 'no-store' });
      fs.createReadStream(file).pipe(res);
    } catch (e) {
      res.writeHead(500).end(String(e));
    }
  }
}
