// A data-centre hall in one-point perspective: raised floor, two rows of server
// racks with status lights, cable trays and light strips overhead, and haze.
'use strict';
const { mix, scaleColour, random } = require('./raster');

// options: f (focal length in px), cx/cy (vanishing point), eye (camera height, m),
// aisle (half-width, m), haze (colour far away), fogDistance (m), seed,
// light (colour of the ceiling lights), rackFace (base colour of server fronts).
function drawHall(canvas, options) {
  const o = {
    f: 300, cx: 320, cy: 290, eye: 1.6, aisle: 1.2, rackDepth: 1.1, rackHeight: 2.15,
    ceiling: 3.4, far: 26, haze: [24, 44, 74], fogDistance: 13, seed: 7,
    light: [215, 232, 255], rackFace: [38, 42, 52], ...options,
  };
  const rand = random(o.seed);
  const project = (x, y, z) => [o.cx + (o.f * x) / z, o.cy - (o.f * (y - o.eye)) / z];
  const fog = (colour, z) => mix(colour, o.haze, 1 - Math.exp(-z / o.fogDistance));
  const near = 0.35;
  const wallX = o.aisle + o.rackDepth + 1.4;

  // Side walls, ceiling and the far wall: the box everything stands in.
  for (const side of [-1, 1]) {
    canvas.fillPolygon([project(side * wallX, 0, near), project(side * wallX, 0, o.far),
      project(side * wallX, o.ceiling, o.far), project(side * wallX, o.ceiling, near)],
    (sx) => fog([16, 20, 30], (o.f * wallX) / Math.max(1e-3, Math.abs(sx - o.cx))));
  }
  canvas.fillPolygon([project(-wallX, o.ceiling, near), project(wallX, o.ceiling, near),
    project(wallX, o.ceiling, o.far), project(-wallX, o.ceiling, o.far)],
  (sx, sy) => {
    const z = (o.f * (o.ceiling - o.eye)) / Math.max(1e-3, o.cy - sy);
    const x = ((sx - o.cx) * z) / o.f;
    const panel = Math.abs(((x / 0.6) % 1 + 1) % 1 - 0.5) > 0.47 || Math.abs(((z / 0.6) % 1 + 1) % 1 - 0.5) > 0.47;
    return fog(panel ? [14, 17, 24] : [22, 26, 36], z);
  });
  canvas.fillPolygon([project(-wallX, 0, o.far), project(wallX, 0, o.far),
    project(wallX, o.ceiling, o.far), project(-wallX, o.ceiling, o.far)], fog([30, 40, 58], o.far));

  // Raised floor: 60 cm tiles, perforated ones down the cold aisle.
  canvas.fillPolygon([project(-wallX, 0, near), project(wallX, 0, near), project(wallX, 0, o.far), project(-wallX, 0, o.far)],
    (sx, sy) => {
      const z = (o.f * o.eye) / Math.max(1e-3, sy - o.cy);
      const x = ((sx - o.cx) * z) / o.f;
      const tx = ((x / 0.6) % 1 + 1) % 1;
      const tz = ((z / 0.6) % 1 + 1) % 1;
      const seam = Math.min(tx, 1 - tx) < 0.025 || Math.min(tz, 1 - tz) < 0.025;
      let colour = Math.abs(x) < o.aisle ? [58, 64, 76] : [44, 48, 58];
      if (Math.abs(x) < o.aisle && !seam) {
        const px = ((x / 0.05) % 1 + 1) % 1;
        const pz = ((z / 0.05) % 1 + 1) % 1;
        if (z < 6 && Math.hypot(px - 0.5, pz - 0.5) < 0.22) colour = [40, 45, 56];
      }
      if (seam) colour = [26, 29, 36];
      // The light strips overhead, mirrored softly in the polished tiles.
      const sheen = Math.exp(-(x * x) / 0.35) * 26;
      return fog([colour[0] + sheen * 0.8, colour[1] + sheen * 0.9, colour[2] + sheen], z);
    });

  // Racks, far to near so nearer ones cover farther ones.
  const cabinets = [];
  for (const side of [-1, 1]) {
    let z = 1.1;
    let inRow = 0;
    while (z < o.far - 2) {
      cabinets.push({ side, z0: z, z1: z + 0.6, first: inRow === 0, seed: Math.floor(rand() * 1e9) });
      z += 0.62;
      inRow += 1;
      if (inRow === 12) {
        z += 1.2;
        inRow = 0;
      }
    }
  }
  cabinets.sort((a, b) => b.z0 - a.z0);
  const leds = [];
  for (const cabinet of cabinets) drawCabinet(canvas, o, project, fog, cabinet, leds);

  // Overhead: yellow fibre trays above each row, black ladder racks, light strips.
  for (const side of [-1, 1]) {
    const inner = side * (o.aisle + 0.25);
    const outer = side * (o.aisle + 0.85);
    const trayY = o.rackHeight + 0.55;
    canvas.fillPolygon([project(inner, trayY, near), project(outer, trayY, near), project(outer, trayY, o.far), project(inner, trayY, o.far)],
      (sx, sy) => fog([150, 118, 30], (o.f * (trayY - o.eye)) / Math.max(1e-3, o.cy - sy)));
    canvas.fillPolygon([project(inner, trayY, near), project(inner, trayY + 0.12, near), project(inner, trayY + 0.12, o.far), project(inner, trayY, o.far)],
      (sx) => fog([205, 165, 45], (o.f * Math.abs(inner)) / Math.max(1e-3, Math.abs(sx - o.cx))));
    for (let z = 1.2; z < o.far; z += 1.5) {
      const a = project(side * 0.2, o.ceiling - 0.3, z);
      const b = project(side * (wallX - 0.2), o.ceiling - 0.3, z);
      canvas.line(a, b, Math.max(0.6, 12 / z), fog([12, 14, 18], z));
    }
  }
  for (let z = 2.8; z < o.far - 1; z += 2.6) {
    const quad = [project(-0.14, o.ceiling - 0.02, z), project(0.14, o.ceiling - 0.02, z),
      project(0.14, o.ceiling - 0.02, z + 1.3), project(-0.14, o.ceiling - 0.02, z + 1.3)];
    canvas.fillPolygon(quad, fog(o.light, z * 0.6));
    const [gx, gy] = project(0, o.ceiling - 0.05, z + 0.65);
    canvas.glow(gx, gy, 120 / z + 10, scaleColour(o.light, 0.22), 1, 0.6);
    const [fx, fy] = project(0, 0, z + 0.65);
    canvas.glow(fx, fy, 90 / z + 6, scaleColour(o.light, 0.08), 1, 0.35);
  }

  // Status lights last, so their glow sits on top of the racks.
  for (const led of leds) {
    canvas.fillRect(led.x - led.r, led.y - led.r * 0.6, led.x + led.r, led.y + led.r * 0.6, led.colour);
    canvas.glow(led.x, led.y, led.r * 5, scaleColour(led.colour, 0.5 * led.fade), 1);
  }
}

const LED_COLOURS = [[70, 255, 120], [70, 255, 120], [70, 255, 120], [80, 170, 255], [80, 170, 255], [255, 180, 40], [255, 60, 60]];

function drawCabinet(canvas, o, project, fog, cabinet, leds) {
  const { side, z0, z1 } = cabinet;
  const x = side * o.aisle;
  const h = o.rackHeight;
  const rand = random(cabinet.seed);
  const units = [];
  for (let y = 0.12; y + 0.089 < h - 0.12; y += 0.089) {
    const blank = rand() < 0.18;
    const tone = 0.75 + rand() * 0.5;
    units.push({ y0: y, y1: y + 0.089, blank, tone, leds: blank ? 0 : 1 + Math.floor(rand() * 3), kind: Math.floor(rand() * 3) });
  }
  // The front of the cabinet, facing the aisle.
  canvas.fillPolygon([project(x, 0, z0), project(x, 0, z1), project(x, h, z1), project(x, h, z0)], (sx, sy) => {
    const z = (o.f * Math.abs(x)) / Math.max(1e-3, Math.abs(sx - o.cx));
    const y = o.eye - ((sy - o.cy) * z) / o.f;
    const u = (z - z0) / (z1 - z0);
    if (u < 0.05 || u > 0.95 || y > h - 0.1 || y < 0.1) return fog([20, 22, 28], z);
    const unit = units.find((candidate) => y >= candidate.y0 && y < candidate.y1);
    if (!unit) return fog([12, 13, 17], z);
    const v = (y - unit.y0) / 0.089;
    if (v < 0.06) return fog([10, 11, 14], z);
    if (unit.blank) return fog([16, 17, 21], z);
    let colour = scaleColour(o.rackFace, unit.tone);
    // Drive bays or vents across the faceplate.
    if (unit.kind === 0 && u > 0.35 && ((u * 14) % 1) < 0.12) colour = scaleColour(colour, 0.55);
    if (unit.kind === 1 && u > 0.4 && v > 0.3 && v < 0.7 && ((u * 40) % 1) < 0.5) colour = scaleColour(colour, 0.7);
    // A brushed highlight along the top edge of each unit.
    if (v > 0.85) colour = scaleColour(colour, 1.25);
    return fog(colour, z);
  });
  // The end panel of a row, seen from the aisle.
  if (cabinet.first) {
    const out = side * (o.aisle + o.rackDepth);
    canvas.fillPolygon([project(x, 0, z0), project(out, 0, z0), project(out, h, z0), project(x, h, z0)], fog([28, 32, 42], z0));
    canvas.fillPolygon([project(x, h - 0.25, z0), project(out, h - 0.25, z0), project(out, h - 0.1, z0), project(x, h - 0.1, z0)],
      fog([0, 90, 170], z0));
  }
  for (const unit of units) {
    for (let k = 0; k < unit.leds; k++) {
      const z = z0 + (0.1 + k * 0.045) * (z1 - z0) / 0.6 * 0.6;
      const [lx, ly] = project(x, (unit.y0 + unit.y1) / 2, z);
      const colour = LED_COLOURS[Math.floor(rand() * LED_COLOURS.length)];
      const fade = Math.exp(-z / (o.fogDistance * 1.4));
      leds.push({ x: lx, y: ly, r: Math.max(0.35, 5 / z), colour: mix(colour, o.haze, 1 - fade), fade });
    }
  }
}

module.exports = { drawHall };
