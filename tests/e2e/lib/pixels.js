// What a screenshot shows, counted by the browser that took it (it decodes the PNG).

// The dark pixels ("ink": luminance below 110) on rows that are at least 40 % white paper
// (luminance above 245): the printed text of a document page. A blank frame, the browser's grey
// broken-page icon and a dark toolbar all count none.
export async function inkOnPaper(page, png) {
  return page.evaluate(async (b64) => {
    const img = new Image();
    img.src = `data:image/png;base64,${b64}`;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.naturalWidth;
    c.height = img.naturalHeight;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    const { data, width, height } = g.getImageData(0, 0, c.width, c.height);
    let ink = 0;
    for (let y = 0; y < height; y += 1) {
      let paper = 0;
      let dark = 0;
      for (let x = 0; x < width; x += 1) {
        const i = (y * width + x) * 4;
        const l = 0.2126 * data[i] + 0.7152 * data[i + 1] + 0.0722 * data[i + 2];
        if (l > 245) paper += 1;
        else if (l < 110) dark += 1;
      }
      if (paper >= width * 0.4) ink += dark;
    }
    return ink;
  }, png.toString('base64'));
}
