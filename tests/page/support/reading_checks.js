// Reading checks a machine can make on any puppeteer Page showing the agent's
// page: the contrast of every text on screen against the pixels really behind
// it, and the size of its letters.
//
// The background is read from a picture of the page taken with every text,
// caret and shadow made transparent, so translucent cards, gradients and the
// pictures under them count as they are drawn. Each text's colour is laid over
// each pixel behind it (with its own alpha and the opacity of its ancestors)
// and the worst pixel decides. Controls that are disabled are left out: an
// inactive control asks for no contrast.
'use strict';

const MIN_CONTRAST = 4.5;

// Small print that is not running text: controls' captions, upper-case labels
// and column heads, badges, the navigation, the status bar's one line, the
// splash's and sidebar's brand lines, code.
const LABEL_KINDS = ['.btn', '.badge', 'th', 'label', '.stat-label', '.card-head', '.nav-item', '.status-bar',
  '.sidebar-name', '.sidebar-version', '.splash-company', '.splash-version', '.splash-status', '.failure-title',
  '.sync-next-text', '.topbar-paused', '.sync-progress-text', 'code', '.info-label'].join(', ');

// Every visible, non-blank text node in the viewport: its element's name, its
// text, its colour (rgba, ancestors' opacity folded into the alpha), its font
// size in px and its boxes clipped to the viewport (in CSS px).
function collectTexts(LABEL_KINDS) {
  const width = document.documentElement.clientWidth;
  const height = document.documentElement.clientHeight;
  const texts = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const element = node.parentElement;
    if (!element || node.textContent.trim() === '') continue;
    if (['SCRIPT', 'STYLE', 'NOSCRIPT', 'OPTION'].includes(element.tagName)) continue;
    if (!element.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true })) continue;
    if (element.closest(':disabled, [aria-disabled="true"]')) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    const boxes = [...range.getClientRects()]
      .map((box) => ({
        left: Math.max(0, box.left), top: Math.max(0, box.top),
        right: Math.min(width, box.right), bottom: Math.min(height, box.bottom),
      }))
      .filter((box) => box.right - box.left >= 1 && box.bottom - box.top >= 1);
    if (boxes.length === 0) continue;
    // Only boxes wholly on top count: a line scrolled half under the top bar
    // or out of its scrolling box is not read there.
    const ownsPoint = (x, y) => {
      const hit = document.elementFromPoint(x, y);
      return hit !== null && (hit === element || element.contains(hit) || hit.contains(element));
    };
    const clipped = boxes.filter((box) => [[box.left + 1, box.top + 1], [box.right - 1, box.top + 1],
      [box.left + 1, box.bottom - 1], [box.right - 1, box.bottom - 1]].every(([x, y]) => ownsPoint(x, y)));
    if (clipped.length === 0) continue;
    const style = getComputedStyle(element);
    const colour = style.color.match(/[\d.]+/g).map(Number);
    let alpha = colour.length > 3 ? colour[3] : 1;
    for (let at = element; at; at = at.parentElement) alpha *= Number(getComputedStyle(at).opacity);
    const name = element.id ? `#${element.id}` : `${element.tagName.toLowerCase()}${element.className ? `.${String(element.className).trim().split(/\s+/).join('.')}` : ''}`;
    texts.push({
      name, label: element.closest(LABEL_KINDS) !== null, text: node.textContent.trim().slice(0, 50), rgb: colour.slice(0, 3), alpha,
      fontSize: parseFloat(style.fontSize), boxes: clipped,
    });
  }
  return texts;
}

// Worst contrast of each text over the picture of its background (a PNG of the
// viewport as base64, at device pixel ratio `scale`), computed in the page.
function measureContrast(texts, pngBase64, scale) {
  const linear = (channel) => {
    const c = channel / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  const luminance = ([r, g, b]) => 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
  const ratio = (a, b) => {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onerror = () => reject(new Error('the background picture did not load'));
    image.onload = () => {
      const canvas = document.createElement('canvas');
      canvas.width = image.width;
      canvas.height = image.height;
      const context = canvas.getContext('2d', { willReadFrequently: true });
      context.drawImage(image, 0, 0);
      resolve(texts.map((text) => {
        let worst = Infinity;
        for (const box of text.boxes) {
          // Only the pixels wholly inside the box: a line that starts a
          // fraction of a pixel below the top bar does not read its border.
          const x0 = Math.ceil(box.left * scale);
          const y0 = Math.ceil(box.top * scale);
          const w = Math.max(1, Math.floor(box.right * scale) - x0);
          const h = Math.max(1, Math.floor(box.bottom * scale) - y0);
          const data = context.getImageData(x0, y0, w, h).data;
          for (let i = 0; i < data.length; i += 4) {
            const background = [data[i], data[i + 1], data[i + 2]];
            const shown = text.rgb.map((c, k) => text.alpha * c + (1 - text.alpha) * background[k]);
            worst = Math.min(worst, ratio(shown, background));
          }
        }
        return { ...text, contrast: Math.round(worst * 100) / 100 };
      }));
    };
    image.src = `data:image/png;base64,${pngBase64}`;
  });
}

const HIDE_TEXT = `*, *::before, *::after, ::placeholder {
  color: transparent !important; text-shadow: none !important; caret-color: transparent !important;
  -webkit-text-fill-color: transparent !important; text-decoration-color: transparent !important;
}`;

// Every text on screen with its worst contrast and its font size, as
// { name, label (small print, see LABEL_KINDS), text, contrast, fontSize }.
async function readingOf(page) {
  const texts = await page.evaluate(collectTexts, LABEL_KINDS);
  // A constructed sheet, as the page's content policy allows no inline style.
  await page.evaluate((css) => {
    const sheet = new CSSStyleSheet();
    sheet.replaceSync(css);
    document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
    window.__hideTextSheet = sheet;
  }, HIDE_TEXT);
  let picture;
  try {
    // Animations go on; the background under the text does not depend on them
    // except the loading stripes, which are read at whatever step they are.
    picture = await page.screenshot({ encoding: 'base64', type: 'png' });
  } finally {
    await page.evaluate(() => {
      document.adoptedStyleSheets = document.adoptedStyleSheets.filter((sheet) => sheet !== window.__hideTextSheet);
      delete window.__hideTextSheet;
    });
  }
  const scale = await page.evaluate(() => window.devicePixelRatio);
  const measured = await page.evaluate(measureContrast, texts, picture, scale);
  return measured.map(({ name, label, text, contrast, fontSize }) => ({ name, label, text, contrast, fontSize }));
}

// The texts below MIN_CONTRAST, as lines a person can read; an element's name
// once, with its first text and its worst contrast.
function lowContrast(readings) {
  const worst = new Map();
  for (const reading of readings.filter((r) => r.contrast < MIN_CONTRAST)) {
    const seen = worst.get(reading.name);
    if (!seen || reading.contrast < seen.contrast) worst.set(reading.name, { ...reading, text: seen?.text ?? reading.text });
  }
  return [...worst.values()].map((reading) => `${reading.name} "${reading.text}": ${reading.contrast}:1`);
}

module.exports = { readingOf, lowContrast, MIN_CONTRAST };
