// The file and photo picker (the chosen files are uploaded into App's documents folder), the
// share sheet (files offered for download) and the print dialog (a PDF printed from a frame).

import { ChannelError } from '../connection.js';

const ACCEPT = { photo: 'image/*', image: 'image/*', camera: 'image/*', video: 'video/*', audio: 'audio/*' };

export class Picker {
  constructor(ui, token, log, permissions = null) {
    this.ui = ui;
    this.token = token;
    this.log = log;
    this.permissions = permissions;
    this.open = false;
  }

  // The camera opens only with the camera permission (asked for as the phone does); without it
  // the pick comes back empty, and App checks the permission's state.
  async cameraAllowed() {
    if (!this.permissions) return true;
    await this.permissions.ready();
    let status;
    try {
      status = await this.permissions.request('camera');
    } catch (e) {
      status = 'denied';
    }
    return status === 'granted' || status === 'limited';
  }

  accept(a) {
    const ext = Array.isArray(a.extensions)
      ? a.extensions.filter((e) => typeof e === 'string' && /^[\w.-]+$/.test(e)).map((e) => (e.startsWith('.') ? e : `.${e}`))
      : [];
    if (ext.length) return ext.join(',');
    return ACCEPT[a.kind] ?? '';
  }

  async upload(file) {
    const url = `/upload?token=${encodeURIComponent(this.token)}&name=${encodeURIComponent(file.name)}`;
    let res;
    try {
      res = await fetch(url, { method: 'POST', body: file, headers: { 'Content-Type': file.type || 'application/octet-stream' } });
    } catch (e) {
      throw new ChannelError('upload-failed', `uploading ${file.name} failed: ${e.message}`);
    }
    if (!res.ok) throw new ChannelError('upload-failed', `uploading ${file.name} failed: HTTP ${res.status}`);
    const body = await res.json();
    return { name: body.name ?? file.name, path: body.path, size: body.size ?? file.size, type: file.type || null };
  }

  // An image picked with size limits is drawn again within them as a JPEG, as a phone's photo
  // picker hands it over; a file that is not a picture the browser can draw passes unchanged.
  async scaled(file, a) {
    const maxW = Number.isFinite(a.maxWidth) && a.maxWidth > 0 ? a.maxWidth : Infinity;
    const maxH = Number.isFinite(a.maxHeight) && a.maxHeight > 0 ? a.maxHeight : Infinity;
    let bitmap;
    try {
      bitmap = await createImageBitmap(file);
    } catch (e) {
      return file;
    }
    const ratio = Math.min(1, maxW / bitmap.width, maxH / bitmap.height);
    const canvas = document.createElement('canvas');
    canvas.width = Math.max(1, Math.round(bitmap.width * ratio));
    canvas.height = Math.max(1, Math.round(bitmap.height * ratio));
    canvas.getContext('2d').drawImage(bitmap, 0, 0, canvas.width, canvas.height);
    bitmap.close?.();
    const quality = Number.isFinite(a.imageQuality) ? Math.min(100, Math.max(0, a.imageQuality)) / 100 : 0.92;
    const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/jpeg', quality));
    if (!blob) return file;
    const name = file.name.replace(/\.[^.]*$/, '') + '.jpg';
    return new File([blob], name, { type: 'image/jpeg' });
  }

  async pick(a = {}) {
    if (this.open) throw new ChannelError('already_active', 'a picker is already open');
    this.open = true;
    try {
      if (a.kind === 'camera' && !(await this.cameraAllowed())) {
        this.log('info', 'camera not allowed: nothing picked');
        // A photo picker reports the refusal; the import pickers see an empty pick.
        if (a.failWhenDenied === true) throw new ChannelError('camera_access_denied', 'The user did not allow camera access.');
        return null;
      }
      const title = a.kind === 'camera' ? 'Camera' : a.kind === 'photo' || a.kind === 'image' ? 'Photos' : 'Choose a file';
      const files = await this.ui.sheet('picker', title, (sheet, close) => {
        const label = this.ui.el('label', 'button strong', a.multiple ? 'Browse files…' : 'Browse…');
        const input = document.createElement('input');
        input.type = 'file';
        input.name = 'picker';
        input.multiple = a.multiple === true;
        const accept = this.accept(a);
        if (accept) input.accept = accept;
        // The camera: a phone's browser opens its camera for this input; elsewhere it picks a file.
        if (a.kind === 'camera') input.capture = 'environment';
        input.addEventListener('change', () => close([...input.files]));
        label.append(input);
        sheet.append(label, this.ui.button('Cancel', () => close(null)));
      });
      if (!files || files.length === 0) {
        this.log('info', 'picker cancelled');
        return null;
      }
      const out = [];
      const limited = (a.kind === 'camera' || a.kind === 'photo') && (a.maxWidth || a.maxHeight || a.imageQuality);
      for (const f of files) out.push(await this.upload(limited ? await this.scaled(f, a) : f));
      this.log('info', `picked ${out.map((f) => f.name).join(', ')}`);
      return { files: out };
    } finally {
      this.open = false;
    }
  }

  handlers() {
    return { pick: (a) => this.pick(a ?? {}) };
  }
}

export class Share {
  constructor(ui, resolveUrl, clipboard, log) {
    this.ui = ui;
    this.resolveUrl = resolveUrl;
    this.clipboard = clipboard;
    this.log = log;
  }

  async share(a = {}) {
    const files = Array.isArray(a.files) ? a.files.filter((f) => f && typeof f.url === 'string') : [];
    const text = typeof a.text === 'string' ? a.text : '';
    this.log('info', `share sheet: ${files.map((f) => f.name ?? f.url).join(', ')}${text ? ` “${text.slice(0, 60)}”` : ''}`);
    const status = await this.ui.sheet('share', a.subject ? `Share · ${a.subject}` : 'Share', (sheet, close) => {
      const links = [];
      for (const f of files) {
        const item = this.ui.el('div', 'item');
        const link = document.createElement('a');
        link.href = this.resolveUrl(f.url);
        link.download = f.name ?? '';
        link.textContent = f.name ?? f.url;
        item.append(link);
        links.push(link);
        sheet.append(item);
      }
      if (text) sheet.append(this.ui.el('div', 'item', text));
      if (links.length) {
        sheet.append(this.ui.button('Save to Files', () => {
          for (const l of links) l.click();
          this.log('info', `shared files downloaded: ${links.map((l) => l.download || l.href).join(', ')}`);
          close('success');
        }, true));
      }
      if (text) {
        sheet.append(this.ui.button('Copy', () => {
          this.clipboard.write(text);
          this.log('info', 'shared text copied');
          close('success');
        }));
      }
      sheet.append(this.ui.button('Close', () => close('dismissed')));
    });
    return { status };
  }

  handlers() {
    return { share: (a) => this.share(a ?? {}) };
  }
}

// The system print dialog: the document is loaded into a hidden frame and printed from there. The
// call completes when the dialog has closed, printed or not.
export class Printer {
  constructor(ui, resolveUrl, log) {
    this.ui = ui;
    this.resolveUrl = resolveUrl;
    this.log = log;
    this.frame = null;
  }

  async print(a = {}) {
    if (typeof a.url !== 'string' || !a.url) throw new ChannelError('invalid-argument', 'print needs the address of a PDF');
    const name = typeof a.name === 'string' ? a.name : 'document.pdf';
    this.log('info', `print dialog: ${name}`);
    const status = await this.ui.sheet('print', `Print · ${name}`, (sheet, close) => {
      sheet.append(this.ui.el('div', 'item', name));
      sheet.append(this.ui.button('Print', () => {
        this.frame?.remove();
        const frame = document.createElement('iframe');
        frame.style.cssText = 'position:absolute;width:0;height:0;border:0;visibility:hidden';
        frame.src = this.resolveUrl(a.url);
        frame.addEventListener('load', () => {
          try {
            frame.contentWindow?.print();
          } catch (e) {
            this.log('warn', `print not started (${e.message})`);
          }
        });
        document.body.append(frame);
        this.frame = frame;
        this.log('info', `printed: ${name}`);
        close('printed');
      }, true));
      sheet.append(this.ui.button('Cancel', () => close('cancelled')));
    });
    return { status };
  }

  handlers() {
    return { print: (a) => this.print(a ?? {}) };
  }
}
