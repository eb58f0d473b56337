// A tiny software rasterizer for the page's two pictures: polygons, ellipses and
// glows drawn into a supersampled RGB buffer, then written as an 8-bit RGB PNG.
// Node's standard library only (zlib for the PNG's deflate stream).
'use strict';
const zlib = require('node:zlib');

class Canvas {
  // width/height in output pixels; every drawing coordinate is in output pixels
  // too, and `supersample` samples per axis are taken for each of them.
  constructor(width, height, supersample = 3) {
    this.width = width;
    this.height = height;
    this.scale = supersample;
    this.w = width * supersample;
    this.h = height * supersample;
    this.pixels = new Float32Array(this.w * this.h * 3);
  }

  // Calls shade(x, y) -> [r, g, b] or [r, g, b, alpha] for every sample inside
  // the polygon (even-odd rule) and blends the answer in.
  fillPolygon(points, shade) {
    const s = this.scale;
    const pts = points.map(([x, y]) => [x * s, y * s]);
    let minY = Infinity;
    let maxY = -Infinity;
    for (const [, y] of pts) {
      minY = Math.min(minY, y);
      maxY = Math.max(maxY, y);
    }
    const y0 = Math.max(0, Math.ceil(minY - 0.5));
    const y1 = Math.min(this.h - 1, Math.floor(maxY - 0.5));
    const shadeFn = typeof shade === 'function' ? shade : () => shade;
    const crossings = [];
    for (let y = y0; y <= y1; y++) {
      const sy = y + 0.5;
      crossings.length = 0;
      for (let i = 0; i < pts.length; i++) {
        const [ax, ay] = pts[i];
        const [bx, by] = pts[(i + 1) % pts.length];
        if ((ay <= sy && by > sy) || (by <= sy && ay > sy)) {
          crossings.push(ax + ((sy - ay) / (by - ay)) * (bx - ax));
        }
      }
      crossings.sort((a, b) => a - b);
      for (let k = 0; k + 1 < crossings.length; k += 2) {
        const x0 = Math.max(0, Math.ceil(crossings[k] - 0.5));
        const x1 = Math.min(this.w - 1, Math.floor(crossings[k + 1] - 0.5));
        for (let x = x0; x <= x1; x++) this.blend(x, y, shadeFn((x + 0.5) / s, sy / s));
      }
    }
  }

  fillRect(x0, y0, x1, y1, shade) {
    this.fillPolygon([[x0, y0], [x1, y0], [x1, y1], [x0, y1]], shade);
  }

  fillEllipse(cx, cy, rx, ry, shade, rotation = 0, steps = 48) {
    const points = [];
    const cos = Math.cos(rotation);
    const sin = Math.sin(rotation);
    for (let i = 0; i < steps; i++) {
      const a = (i / steps) * Math.PI * 2;
      const x = Math.cos(a) * rx;
      const y = Math.sin(a) * ry;
      points.push([cx + x * cos - y * sin, cy + x * sin + y * cos]);
    }
    this.fillPolygon(points, shade);
  }

  // A thick straight stroke from a to b.
  line([ax, ay], [bx, by], width, shade) {
    const len = Math.hypot(bx - ax, by - ay) || 1;
    const nx = (-(by - ay) / len) * (width / 2);
    const ny = ((bx - ax) / len) * (width / 2);
    this.fillPolygon([[ax + nx, ay + ny], [bx + nx, by + ny], [bx - nx, by - ny], [ax - nx, ay - ny]], shade);
  }

  // Light added around a point, falling off smoothly to nothing at `radius`.
  glow(cx, cy, radius, colour, strength = 1, squash = 1) {
    const s = this.scale;
    const x0 = Math.max(0, Math.floor((cx - radius) * s));
    const x1 = Math.min(this.w - 1, Math.ceil((cx + radius) * s));
    const y0 = Math.max(0, Math.floor((cy - radius * squash) * s));
    const y1 = Math.min(this.h - 1, Math.ceil((cy + radius * squash) * s));
    for (let y = y0; y <= y1; y++) {
      for (let x = x0; x <= x1; x++) {
        const dx = (x + 0.5) / s - cx;
        const dy = ((y + 0.5) / s - cy) / squash;
        const d = Math.hypot(dx, dy) / radius;
        if (d >= 1) continue;
        const w = strength * (1 - d) * (1 - d);
        const i = (y * this.w + x) * 3;
        this.pixels[i] += colour[0] * w;
        this.pixels[i + 1] += colour[1] * w;
        this.pixels[i + 2] += colour[2] * w;
      }
    }
  }

  // Applies f([r, g, b], x, y) -> [r, g, b] to every sample (vignettes, grading).
  map(f) {
    const s = this.scale;
    for (let y = 0; y < this.h; y++) {
      for (let x = 0; x < this.w; x++) {
        const i = (y * this.w + x) * 3;
        const out = f([this.pixels[i], this.pixels[i + 1], this.pixels[i + 2]], (x + 0.5) / s, (y + 0.5) / s);
        this.pixels[i] = out[0];
        this.pixels[i + 1] = out[1];
        this.pixels[i + 2] = out[2];
      }
    }
  }

  blend(x, y, colour) {
    const a = colour.length > 3 ? colour[3] : 1;
    if (a <= 0) return;
    const i = (y * this.w + x) * 3;
    this.pixels[i] += (colour[0] - this.pixels[i]) * a;
    this.pixels[i + 1] += (colour[1] - this.pixels[i + 1]) * a;
    this.pixels[i + 2] += (colour[2] - this.pixels[i + 2]) * a;
  }

  // The picture averaged down to output pixels, as an 8-bit RGB PNG.
  toPng() {
    const { width, height, scale } = this;
    const rowBytes = width * 3;
    const raw = Buffer.alloc(height * rowBytes);
    const n = scale * scale;
    for (let y = 0; y < height; y++) {
      for (let x = 0; x < width; x++) {
        for (let c = 0; c < 3; c++) {
          let sum = 0;
          for (let sy = 0; sy < scale; sy++) {
            for (let sx = 0; sx < scale; sx++) {
              sum += this.pixels[((y * scale + sy) * this.w + (x * scale + sx)) * 3 + c];
            }
          }
          raw[y * rowBytes + x * 3 + c] = Math.max(0, Math.min(255, Math.round(sum / n)));
        }
      }
    }
    return encodePng(width, height, raw);
  }
}

// PNG with colour type 2 (RGB), 8 bits; each row gets the filter that makes it
// smallest by the usual sum-of-magnitudes guess.
function encodePng(width, height, raw) {
  const rowBytes = width * 3;
  const filtered = Buffer.alloc(height * (rowBytes + 1));
  const candidate = Buffer.alloc(rowBytes);
  for (let y = 0; y < height; y++) {
    const row = raw.subarray(y * rowBytes, (y + 1) * rowBytes);
    const prev = y > 0 ? raw.subarray((y - 1) * rowBytes, y * rowBytes) : Buffer.alloc(rowBytes);
    let best = null;
    let bestScore = Infinity;
    for (let type = 0; type < 5; type++) {
      for (let i = 0; i < rowBytes; i++) {
        const left = i >= 3 ? row[i - 3] : 0;
        const up = prev[i];
        const upLeft = i >= 3 ? prev[i - 3] : 0;
        let predictor = 0;
        if (type === 1) predictor = left;
        else if (type === 2) predictor = up;
        else if (type === 3) predictor = (left + up) >> 1;
        else if (type === 4) predictor = paeth(left, up, upLeft);
        candidate[i] = (row[i] - predictor) & 0xff;
      }
      let score = 0;
      for (let i = 0; i < rowBytes; i++) score += candidate[i] < 128 ? candidate[i] : 256 - candidate[i];
      if (score < bestScore) {
        bestScore = score;
        best = type;
        candidate.copy(filtered, y * (rowBytes + 1) + 1);
      }
    }
    filtered[y * (rowBytes + 1)] = best;
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bit depth
  header[9] = 2; // RGB
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(filtered, { level: 9, memLevel: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a);
  const pb = Math.abs(p - b);
  const pc = Math.abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

function chunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length, 0);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body), 0);
  return Buffer.concat([length, body, crc]);
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(buffer) {
  let c = 0xffffffff;
  for (const byte of buffer) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// Colour helpers.
const mix = (a, b, t) => [a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t];
const scaleColour = (c, k) => [c[0] * k, c[1] * k, c[2] * k];

// A repeatable pseudo-random sequence, so the pictures come out the same every time.
function random(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state * 1664525 + 1013904223) >>> 0;
    return state / 4294967296;
  };
}

module.exports = { Canvas, encodePng, mix, scaleColour, random };
