// Microphone capture (16 kHz mono 16-bit PCM frames to the host) and audio playback.

import { ChannelError } from '../connection.js';

const TARGET_RATE = 16000;
const FRAME_SAMPLES = 1600; // 100 ms

// Linear resampler that keeps its phase across blocks.
export class Resampler {
  constructor(from, to) {
    this.step = from / to;
    this.pos = 0;
    this.last = 0;
  }

  push(input) {
    if (this.step === 1) return Float32Array.from(input);
    const out = [];
    // Positions are relative to the start of `input`; index -1 is the previous block's last sample.
    while (this.pos < input.length - 1 + 1e-9) {
      const i = Math.floor(this.pos);
      const f = this.pos - i;
      const a = i < 0 ? this.last : input[i];
      const b = i + 1 < input.length ? input[i + 1] : input[input.length - 1];
      out.push(a + (b - a) * f);
      this.pos += this.step;
    }
    this.pos -= input.length;
    this.last = input[input.length - 1];
    return Float32Array.from(out);
  }
}

export function toPcm16Base64(samples) {
  const bytes = new Uint8Array(samples.length * 2);
  const view = new DataView(bytes.buffer);
  for (let i = 0; i < samples.length; i += 1) {
    const s = Math.max(-1, Math.min(1, samples[i]));
    view.setInt16(i * 2, s < 0 ? Math.round(s * 0x8000) : Math.round(s * 0x7fff), true);
  }
  let bin = '';
  for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(bin);
}

export class Microphone {
  constructor(conn, permissions, log) {
    this.conn = conn;
    this.permissions = permissions;
    this.log = log;
    this.session = null;
  }

  // args: {"sampleRate":16000, "autoGain", "echoCancel", "noiseSuppress"}; the three switches are
  // on unless given as false (the recorder asks for raw sound).
  async start(args = {}) {
    await this.permissions.ready();
    if (this.permissions.status('microphone') !== 'granted') {
      throw new ChannelError('permission-denied', 'microphone permission not granted');
    }
    if (this.session) return this.session.format;
    if (!navigator.mediaDevices || !navigator.mediaDevices.getUserMedia) {
      throw new ChannelError('no-microphone', 'this browser offers no microphone');
    }
    let stream;
    try {
      stream = await navigator.mediaDevices.getUserMedia({
        audio: {
          channelCount: 1,
          echoCancellation: args?.echoCancel !== false,
          noiseSuppression: args?.noiseSuppress !== false,
          autoGainControl: args?.autoGain !== false,
        },
      });
    } catch (e) {
      const code = e.name === 'NotFoundError' || e.name === 'OverconstrainedError' ? 'no-microphone' : 'permission-denied';
      throw new ChannelError(code, `microphone unavailable: ${e.name}: ${e.message}`);
    }
    let ctx;
    try {
      ctx = new AudioContext({ sampleRate: TARGET_RATE });
    } catch {
      ctx = new AudioContext();
    }
    const s = {
      stream, ctx, seq: 0, buffer: new Float32Array(0),
      resampler: new Resampler(ctx.sampleRate, TARGET_RATE),
      format: { sampleRate: TARGET_RATE, channels: 1, encoding: 'pcm16le' },
    };
    this.session = s;
    try {
      await ctx.resume();
      const source = ctx.createMediaStreamSource(stream);
      await ctx.audioWorklet.addModule(this.workletUrl ?? new URL('../mic-worklet.js', import.meta.url));
      const node = new AudioWorkletNode(ctx, 'tessivane-capture');
      node.port.onmessage = (e) => this.onBlock(s, e.data);
      source.connect(node);
      // The worklet only runs when it reaches the destination; it writes silence there.
      const mute = ctx.createGain();
      mute.gain.value = 0;
      node.connect(mute).connect(ctx.destination);
      s.node = node;
    } catch (e) {
      this.teardown(s);
      this.session = null;
      throw new ChannelError('no-microphone', `capture failed: ${e.message}`);
    }
    for (const track of stream.getAudioTracks()) {
      track.addEventListener('ended', () => {
        if (this.session !== s) return;
        this.conn.streamError('tessivane/microphone', 'capture-ended', 'the microphone stopped');
        this.teardown(s);
        this.session = null;
      });
    }
    this.log('info', `microphone started (${ctx.sampleRate} Hz → ${TARGET_RATE} Hz)`);
    return s.format;
  }

  onBlock(s, block) {
    if (this.session !== s) return;
    const resampled = s.resampler.push(block);
    const joined = new Float32Array(s.buffer.length + resampled.length);
    joined.set(s.buffer);
    joined.set(resampled, s.buffer.length);
    let off = 0;
    while (joined.length - off >= FRAME_SAMPLES) {
      this.sendFrame(s, joined.subarray(off, off + FRAME_SAMPLES));
      off += FRAME_SAMPLES;
    }
    s.buffer = joined.slice(off);
  }

  sendFrame(s, samples) {
    this.conn.stream('tessivane/microphone', { pcm: toPcm16Base64(samples), seq: s.seq });
    s.seq += 1;
  }

  teardown(s) {
    try { s.node?.disconnect(); } catch { /* already gone */ }
    for (const t of s.stream.getTracks()) t.stop();
    s.ctx.close().catch(() => {});
  }

  async stop() {
    const s = this.session;
    if (!s) return null;
    this.session = null;
    if (s.buffer.length) this.sendFrame(s, s.buffer);
    this.teardown(s);
    this.conn.streamDone('tessivane/microphone');
    this.log('info', `microphone stopped after ${s.seq} frames`);
    return null;
  }

  handlers() {
    return { start: (a) => this.start(a ?? {}), stop: () => this.stop() };
  }
}

const CHANNEL = 'tessivane/player';
const LOAD_TIMEOUT_MS = 30000;

export class Player {
  constructor(conn, resolveUrl, log) {
    this.conn = conn;
    this.resolveUrl = resolveUrl;
    this.log = log;
    this.players = new Map();
  }

  get(name, create = false) {
    const key = String(name ?? 'main');
    let p = this.players.get(key);
    if (!p && create) {
      const audio = new Audio();
      audio.preload = 'auto';
      p = { key, audio, ticker: null, state: 'stopped' };
      audio.addEventListener('playing', () => { this.emit(p, 'playing'); this.tick(p, true); });
      audio.addEventListener('pause', () => { if (!audio.ended && p.state !== 'stopped') this.emit(p, 'paused'); this.tick(p, false); });
      audio.addEventListener('ended', () => { this.tick(p, false); this.emit(p, 'completed'); });
      audio.addEventListener('error', () => {
        if (!audio.getAttribute('src')) return;
        this.tick(p, false);
        const err = audio.error;
        this.conn.streamError(CHANNEL, p.state === 'loading' ? 'load-failed' : 'playback-failed',
          err ? `media error ${err.code}: ${err.message}` : 'media error', { player: key });
        p.state = 'stopped';
      });
      this.players.set(key, p);
    }
    if (!p) throw new ChannelError('no-player', `no player "${key}" loaded`);
    return p;
  }

  ms(v) {
    return Number.isFinite(v) ? Math.round(v * 1000) : null;
  }

  emit(p, state) {
    p.state = state;
    this.conn.stream(CHANNEL, { player: p.key, state, position: this.ms(p.audio.currentTime) ?? 0, duration: this.ms(p.audio.duration) });
  }

  tick(p, on) {
    clearInterval(p.ticker);
    p.ticker = on ? setInterval(() => this.emit(p, 'playing'), 200) : null;
  }

  async load(a) {
    const url = this.resolveUrl(a?.url);
    if (!url) throw new ChannelError('invalid-argument', 'no playable URL');
    const p = this.get(a.player, true);
    p.state = 'loading';
    this.emit(p, 'loading');
    const audio = p.audio;
    try {
      await new Promise((resolve, reject) => {
        const cleanup = () => {
          clearTimeout(timer);
          audio.removeEventListener('loadedmetadata', ok);
          audio.removeEventListener('error', bad);
        };
        const ok = () => { cleanup(); resolve(); };
        const bad = () => { cleanup(); reject(new Error(audio.error ? `media error ${audio.error.code}` : 'media error')); };
        const timer = setTimeout(() => {
          cleanup();
          reject(Object.assign(new Error(`loading ${a.url} timed out`), { timeout: true }));
        }, LOAD_TIMEOUT_MS);
        audio.addEventListener('loadedmetadata', ok);
        audio.addEventListener('error', bad);
        audio.src = url;
        audio.load();
      });
    } catch (e) {
      p.state = 'stopped';
      if (e.timeout) throw new ChannelError('load-timeout', e.message, { player: p.key });
      throw new ChannelError('load-failed', `cannot load ${a.url}: ${e.message}`, { player: p.key, ...(await this.probe(url)) });
    }
    this.emit(p, 'ready');
    return { duration: this.ms(audio.duration) };
  }

  // Why an address did not load: its HTTP status, or that its server cannot be reached.
  async probe(url) {
    if (!navigator.onLine) return { offline: true };
    try {
      const res = await fetch(url, { method: 'GET', headers: { Range: 'bytes=0-0' }, cache: 'no-store' });
      return res.ok ? {} : { status: res.status };
    } catch {
      // A page of another origin that does not allow reading its answer looks the same.
      return new URL(url, location.href).origin === location.origin ? { unreachable: true } : {};
    }
  }

  async play(a) {
    const p = this.get(a?.player);
    try {
      await p.audio.play();
    } catch (e) {
      // A play() cut short by a pause or a new source is an interruption, not a failure.
      if (e.name === 'AbortError') throw new ChannelError('interrupted', `${e.name}: ${e.message}`, { player: p.key });
      throw new ChannelError('playback-failed', `${e.name}: ${e.message}`, { player: p.key });
    }
    return null;
  }

  handlers() {
    return {
      load: (a) => this.load(a),
      play: (a) => this.play(a),
      pause: async (a) => { this.get(a?.player).audio.pause(); return null; },
      stop: async (a) => {
        const p = this.get(a?.player);
        p.state = 'stopped';
        p.audio.pause();
        p.audio.currentTime = 0;
        this.emit(p, 'stopped');
        return null;
      },
      seek: async (a) => {
        const p = this.get(a?.player);
        p.audio.currentTime = Math.max(0, Number(a.position ?? 0) / 1000);
        this.emit(p, p.audio.paused ? (p.state === 'playing' ? 'paused' : p.state) : 'playing');
        return null;
      },
      setSpeed: async (a) => { this.get(a?.player).audio.playbackRate = Number(a.speed) || 1; return null; },
      setVolume: async (a) => { this.get(a?.player).audio.volume = Math.max(0, Math.min(1, Number(a.volume ?? 1))); return null; },
      dispose: async (a) => {
        const key = String(a?.player ?? 'main');
        const p = this.players.get(key);
        if (p) {
          this.tick(p, false);
          p.audio.pause();
          p.audio.removeAttribute('src');
          p.audio.load();
          this.players.delete(key);
        }
        return null;
      },
    };
  }
}
