// The share sheet's "Save to Tessivane": files dropped on (or chosen in) the panel, or a text or
// a link typed into it, are shared with the app as another app's share sheet would: the host runs
// the share extension on them, which hands them over to the app.

export class ShareSheet {
  constructor(panel, conn, picker, log, foreground) {
    Object.assign(this, { panel, conn, picker, log, foreground });
    panel.innerHTML = '';
    const title = document.createElement('h3');
    title.textContent = 'Share sheet';
    const drop = document.createElement('div');
    drop.className = 'share-target';
    drop.dataset.testid = 'share-target';
    drop.textContent = 'Share to Tessivane';
    const input = document.createElement('input');
    input.type = 'file';
    input.multiple = true;
    input.name = 'share-files';
    input.dataset.testid = 'share-files';
    input.addEventListener('change', () => this.share([...input.files], null).finally(() => { input.value = ''; }));
    const text = document.createElement('textarea');
    text.name = 'share-text';
    text.placeholder = 'A text or a link to share';
    const send = document.createElement('button');
    send.type = 'button';
    send.textContent = 'Share text';
    send.addEventListener('click', () => {
      const value = text.value.trim();
      if (value) this.share([], value).then(() => { text.value = ''; });
    });
    this.status = document.createElement('div');
    this.status.className = 'share-status';
    this.status.dataset.testid = 'share-status';
    drop.addEventListener('dragover', (e) => { e.preventDefault(); drop.classList.add('over'); });
    drop.addEventListener('dragleave', () => drop.classList.remove('over'));
    drop.addEventListener('drop', (e) => {
      e.preventDefault();
      drop.classList.remove('over');
      const files = [...(e.dataTransfer?.files ?? [])];
      const dropped = e.dataTransfer?.getData('text/plain')?.trim() || null;
      this.share(files, files.length ? null : dropped);
    });
    const open = document.createElement('label');
    open.className = 'button';
    open.textContent = 'Open with Tessivane';
    const openInput = document.createElement('input');
    openInput.type = 'file';
    openInput.name = 'open-with';
    openInput.dataset.testid = 'open-with';
    openInput.addEventListener('change', () => this.openWith(openInput.files[0]).finally(() => { openInput.value = ''; }));
    open.append(openInput);
    this.handoff = document.createElement('div');
    this.handoff.className = 'handoff';
    this.handoff.dataset.testid = 'handoff';
    panel.append(title, drop, input, text, send, open, this.status, this.handoff);
  }

  // Handoff: the activity the app advertises, continued on "the web" in a new tab.
  showActivity(activity) {
    this.handoff.replaceChildren();
    if (!activity || typeof activity.webUrl !== 'string' || !/^https?:\/\//.test(activity.webUrl)) return null;
    const label = document.createElement('div');
    label.textContent = `Handoff: ${activity.title || 'a note'}`;
    const link = document.createElement('a');
    link.href = activity.webUrl;
    link.target = '_blank';
    link.rel = 'noopener';
    link.textContent = 'Continue on the web';
    this.handoff.append(label, link);
    return null;
  }

  handlers() {
    return { activity: async (a) => this.showActivity(a) };
  }

  // Another app's "Open in…": the file is handed to the host, which opens the app with it.
  async openWith(file) {
    if (!file) return;
    try {
      const { name } = await this.picker.upload(file);
      await this.foreground();
      this.status.textContent = `Opening ${name}`;
      const answer = await this.conn.call('tessivane/open_with', 'open', { file: name });
      this.status.textContent = `Opened ${name} (${answer?.mimeType ?? '?'})`;
      this.log('info', this.status.textContent);
    } catch (e) {
      this.status.textContent = `Not opened: ${e.message}`;
      this.log('warn', this.status.textContent);
    }
  }

  async share(files, text) {
    try {
      const names = [];
      for (const f of files) names.push((await this.picker.upload(f)).name);
      const args = { files: names };
      if (text) args[/^https?:\/\/\S+$/i.test(text) ? 'link' : 'text'] = text;
      await this.foreground();
      const answer = await this.conn.call('tessivane/share_target', 'share', args);
      const refused = answer?.refused ?? [];
      this.status.textContent = refused.length ? refused.join('\n') : `Shared ${names.length ? names.join(', ') : 'a text'}`;
      this.log(refused.length ? 'warn' : 'info', `share to Tessivane: ${this.status.textContent}`);
    } catch (e) {
      this.status.textContent = `Not shared: ${e.message}`;
      this.log('warn', this.status.textContent);
    }
  }
}
