// The on-screen keyboard: shown while a text field of the app has focus, it reports the inset it
// covers (as the phone does) and types into the field when its keys are pressed.

export const KEYBOARD_HEIGHT = 336;

const ROWS = [
  ['q', 'w', 'e', 'r', 't', 'y', 'u', 'i', 'o', 'p'],
  ['a', 's', 'd', 'f', 'g', 'h', 'j', 'k', 'l'],
  ['⇧', 'z', 'x', 'c', 'v', 'b', 'n', 'm', '⌫'],
  ['123', 'space', 'return'],
];

export class Keyboard {
  // onInset(points) is told the covered height whenever it changes.
  constructor(el, onInset) {
    this.el = el;
    this.onInset = onInset;
    this.shift = false;
    this.inset = 0;
    this.hideTimer = null;
    for (const row of ROWS) {
      const r = document.createElement('div');
      r.className = 'krow';
      for (const k of row) {
        const b = document.createElement('button');
        b.type = 'button';
        b.tabIndex = -1;
        b.dataset.key = k;
        b.textContent = k === 'space' ? 'space' : k;
        if (k === 'space') b.className = 'space';
        else if (k === 'return') b.className = 'return';
        else if (k.length > 1 || k === '⇧' || k === '⌫') b.className = 'wide';
        r.append(b);
      }
      el.append(r);
    }
    // Keys must not take the focus from the text field.
    el.addEventListener('pointerdown', (e) => e.preventDefault());
    el.addEventListener('mousedown', (e) => e.preventDefault());
    el.addEventListener('click', (e) => {
      const b = e.target.closest('button');
      if (b) this.press(b.dataset.key);
    });
  }

  press(k) {
    const field = document.activeElement;
    if (!field || (field.tagName !== 'INPUT' && field.tagName !== 'TEXTAREA' && !field.isContentEditable)) return;
    if (k === '⇧') { this.shift = !this.shift; return; }
    if (k === '123') return;
    if (k === '⌫') { document.execCommand('delete'); return; }
    if (k === 'return') {
      const ev = { key: 'Enter', code: 'Enter', bubbles: true, cancelable: true };
      if (field.dispatchEvent(new KeyboardEvent('keydown', ev))) {
        if (field.tagName === 'TEXTAREA') document.execCommand('insertText', false, '\n');
        else if (field.isContentEditable) document.execCommand('insertParagraph');
      }
      field.dispatchEvent(new KeyboardEvent('keyup', ev));
      return;
    }
    const ch = k === 'space' ? ' ' : (this.shift ? k.toUpperCase() : k);
    this.shift = false;
    document.execCommand('insertText', false, ch);
  }

  focusChanged(focused) {
    if (focused) {
      clearTimeout(this.hideTimer);
      this.hideTimer = null;
      this.show(true);
      return;
    }
    // Focus moving from one field to the next must not flash the keyboard. Once no field has the
    // focus the keyboard goes 50 ms later, however many frames the app draws meanwhile: each frame
    // says again that no field is focused, which must not put the going off.
    if (this.el.hidden || this.hideTimer !== null) return;
    this.hideTimer = setTimeout(() => {
      this.hideTimer = null;
      this.show(false);
    }, 50);
  }

  show(on) {
    this.el.hidden = !on;
    const inset = on ? KEYBOARD_HEIGHT : 0;
    if (inset !== this.inset) {
      this.inset = inset;
      this.onInset(inset);
    }
  }
}

// Hardware keys pressed while the phone (or nothing else on the page) has the focus go to the app
// as "keydown"/"keyup" events for node 0: the app hands them to its focused widget.
export function forwardKeys(screen, sendEvent) {
  const forward = (type) => (e) => {
    if (e.target !== document.body && !screen.contains(e.target)) return;
    sendEvent(0, type, {
      key: e.key, code: e.code, shift: e.shiftKey, ctrl: e.ctrlKey, meta: e.metaKey, alt: e.altKey, repeat: e.repeat,
    });
  };
  document.addEventListener('keydown', forward('keydown'));
  document.addEventListener('keyup', forward('keyup'));
}
