// System surfaces drawn inside the phone frame: alerts, bottom sheets and the like.

export class SystemUi {
  constructor(layer) {
    this.layer = layer;
  }

  el(tag, cls, text) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  // An alert with stacked buttons; resolves with the chosen button's value.
  alert({ title, message, buttons, name }) {
    return new Promise((resolve) => {
      const dim = this.el('div', 'dim');
      dim.dataset.system = name ?? 'alert';
      const box = this.el('div', 'alert');
      box.setAttribute('role', 'alertdialog');
      box.append(this.el('div', 'title', title));
      if (message) box.append(this.el('div', 'message', message));
      for (const b of buttons) {
        const btn = this.el('button', b.strong ? 'strong' : '', b.label);
        btn.type = 'button';
        btn.addEventListener('click', () => { dim.remove(); resolve(b.value); });
        box.append(btn);
      }
      dim.append(box);
      this.layer.append(dim);
    });
  }

  // A bottom sheet; build(sheet, close) fills it; resolves with what close() is given.
  sheet(name, title, build) {
    return new Promise((resolve) => {
      const dim = this.el('div', 'dim bottom');
      dim.dataset.system = name;
      const sheet = this.el('div', 'sheet');
      sheet.setAttribute('role', 'dialog');
      if (title) sheet.append(this.el('div', 'title', title));
      let done = false;
      const close = (value) => {
        if (done) return;
        done = true;
        dim.remove();
        resolve(value);
      };
      build(sheet, close);
      dim.append(sheet);
      this.layer.append(dim);
    });
  }

  button(label, onClick, strong = false) {
    const b = this.el('button', strong ? 'strong' : '', label);
    b.type = 'button';
    b.addEventListener('click', onClick);
    return b;
  }
}
