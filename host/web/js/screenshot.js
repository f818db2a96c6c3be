// A picture of the phone screen as a PNG data URL: the screen's DOM with its computed styles is
// drawn through an SVG foreignObject onto a canvas. Images from other origins and web views
// appear blank, as the browser keeps them out of the picture.

function inlineStyles(src, dst) {
  if (src.nodeType !== Node.ELEMENT_NODE) return;
  const cs = getComputedStyle(src);
  let css = '';
  for (let i = 0; i < cs.length; i += 1) {
    const name = cs[i];
    css += `${name}:${cs.getPropertyValue(name)};`;
  }
  dst.setAttribute('style', css);
  if (src.tagName === 'CANVAS') {
    try {
      const img = document.createElement('img');
      img.src = src.toDataURL();
      img.setAttribute('style', css);
      dst.replaceWith(img);
      return;
    } catch { /* tainted canvas */ }
  }
  if (src.tagName === 'INPUT') dst.setAttribute('value', src.value);
  if (src.tagName === 'TEXTAREA') dst.textContent = src.value;
  if (src.tagName === 'IFRAME') {
    // A web view's content cannot be drawn: keep its place as an empty box.
    const box = document.createElement('div');
    box.setAttribute('style', css);
    dst.replaceWith(box);
    return;
  }
  const a = src.children;
  const b = dst.children;
  for (let i = 0; i < a.length; i += 1) inlineStyles(a[i], b[i]);
}

export async function takeScreenshot(el) {
  const w = el.offsetWidth;
  const h = el.offsetHeight;
  const clone = el.cloneNode(true);
  inlineStyles(el, clone);
  clone.style.transform = 'none';
  clone.setAttribute('xmlns', 'http://www.w3.org/1999/xhtml');
  for (const s of clone.querySelectorAll('script')) s.remove();
  const xml = new XMLSerializer().serializeToString(clone);
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}">`
    + `<foreignObject x="0" y="0" width="100%" height="100%">${xml}</foreignObject></svg>`;
  const img = new Image();
  img.src = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
  await img.decode();
  const scale = window.devicePixelRatio || 1;
  const canvas = document.createElement('canvas');
  canvas.width = Math.round(w * scale);
  canvas.height = Math.round(h * scale);
  const ctx = canvas.getContext('2d');
  ctx.scale(scale, scale);
  ctx.drawImage(img, 0, 0, w, h);
  return canvas.toDataURL('image/png');
}
