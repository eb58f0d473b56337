// An engineer standing at a laptop on a small cart in a server aisle, lit by the
// laptop's screen and the lights overhead. Drawn over a hall from drawHall().
'use strict';
const { mix, scaleColour } = require('./raster');

// Light from the laptop screen (at screenAt) brightens and tints what faces it.
function lit(base, x, y, screenAt, strength) {
  const d = Math.hypot(x - screenAt[0], y - screenAt[1]);
  const k = strength * Math.exp(-d / 70);
  return mix(base, [120, 190, 255], Math.min(0.75, k));
}

function drawEngineer(canvas) {
  const screen = [408, 296];
  const skin = [170, 120, 95];
  const shirt = [28, 40, 64];
  const trousers = [24, 27, 36];
  const hair = [30, 22, 18];

  // Soft shadow on the floor under the figure and the cart.
  canvas.fillEllipse(350, 540, 120, 16, [8, 10, 16, 0.55]);

  // Cart: a steel top at waist height on two legs with castors.
  canvas.line([352, 352], [346, 528], 5, [60, 66, 78]);
  canvas.line([458, 352], [466, 528], 5, [52, 58, 70]);
  canvas.line([348, 470], [464, 470], 4, [48, 54, 66]);
  canvas.fillEllipse(346, 532, 8, 6, [15, 16, 20]);
  canvas.fillEllipse(466, 532, 8, 6, [15, 16, 20]);
  canvas.fillPolygon([[336, 344], [474, 344], [486, 356], [330, 356]], (x, y) => lit([92, 98, 110], x, y, screen, 0.6));
  canvas.fillPolygon([[330, 356], [486, 356], [486, 362], [330, 362]], [44, 48, 58]);

  // Back leg, then the body.
  canvas.fillPolygon([[276, 388], [300, 390], [306, 520], [288, 522]], scaleColour(trousers, 0.8));
  canvas.fillPolygon([[282, 518], [310, 516], [318, 528], [280, 530]], [12, 12, 14]);
  canvas.fillPolygon([[290, 388], [320, 386], [322, 452], [316, 524], [298, 526], [300, 452]], (x, y) => lit(trousers, x, y, screen, 0.35));
  canvas.fillPolygon([[296, 522], [326, 518], [340, 530], [294, 532]], [14, 14, 16]);

  // Torso, leaning a little towards the laptop: a work shirt, lit on its front.
  canvas.fillPolygon([[258, 256], [298, 242], [328, 250], [340, 300], [332, 392], [270, 396], [262, 330]],
    (x, y) => {
      let colour = lit(shirt, x, y, screen, 0.45);
      if (x < 268) colour = mix(colour, [120, 150, 190], 0.3); // rim light from behind
      else if (x < 300 && ((y - 250) % 46) < 2) colour = scaleColour(colour, 0.8); // folds
      return colour;
    });
  // Belt and the lanyard with an access badge.
  canvas.fillPolygon([[272, 384], [330, 380], [331, 392], [272, 396]], [18, 18, 22]);
  canvas.line([303, 252], [318, 318], 2, [0, 120, 215]);
  canvas.fillRect(312, 316, 326, 334, (x, y) => lit([225, 230, 236], x, y, screen, 0.5));
  canvas.fillRect(314, 319, 324, 323, [0, 120, 215]);

  // Neck and head in profile, facing the screen.
  canvas.fillPolygon([[290, 226], [306, 226], [310, 250], [292, 252]], (x, y) => lit(scaleColour(skin, 0.8), x, y, screen, 0.8));
  canvas.fillEllipse(300, 206, 25, 29, (x, y) => lit(skin, x, y, screen, 1.1), -0.12);
  canvas.fillPolygon([[320, 200], [330, 212], [322, 216]], (x, y) => lit(skin, x, y, screen, 1.2)); // nose
  canvas.fillPolygon([[312, 226], [322, 224], [316, 232]], (x, y) => lit(scaleColour(skin, 0.85), x, y, screen, 1)); // chin
  canvas.fillEllipse(292, 210, 5, 8, scaleColour(skin, 0.75)); // ear
  // Short hair over the crown and the back of the head.
  canvas.fillPolygon([[274, 204], [276, 186], [290, 176], [310, 176], [324, 186], [326, 196], [312, 190], [298, 192], [292, 206], [286, 222], [276, 222]],
    (x, y) => (x < 282 ? mix(hair, [120, 140, 170], 0.3) : hair));
  // Glasses, catching the screen's light.
  canvas.fillRect(312, 203, 324, 210, [140, 200, 255, 0.55]);
  canvas.line([298, 206], [312, 205], 1.5, [20, 20, 24]);

  // Arm reaching to the keyboard.
  canvas.fillPolygon([[300, 258], [320, 256], [332, 322], [316, 330]], (x, y) => lit(scaleColour(shirt, 0.9), x, y, screen, 0.5));
  canvas.fillPolygon([[316, 318], [332, 316], [382, 334], [378, 344], [322, 334]], (x, y) => lit(shirt, x, y, screen, 0.6));
  canvas.fillEllipse(384, 338, 9, 6, (x, y) => lit(skin, x, y, screen, 1.2));

  // Laptop: keyboard deck on the cart, screen open towards the engineer.
  canvas.fillPolygon([[370, 344], [444, 344], [452, 340], [380, 338]], [70, 74, 84]);
  canvas.fillPolygon([[444, 344], [452, 340], [436, 262], [428, 268]], [40, 42, 50]);
  canvas.fillPolygon([[381, 336], [445, 340], [430, 268], [372, 270]], [8, 14, 24]);
  canvas.fillPolygon([[384, 332], [441, 336], [427, 272], [376, 274]], (x, y) => {
    // A dashboard on the screen: a header bar and a few rows of figures.
    const v = (y - 273) / 61;
    if (v < 0.14) return [0, 120, 215];
    const row = Math.floor((v - 0.14) * 9);
    if ((v * 9) % 1 < 0.45 && (x - 380) % 20 < 13) return row % 3 === 1 ? [16, 160, 80] : [160, 200, 235];
    return [26, 52, 92];
  });
  canvas.glow(405, 300, 95, [40, 110, 200], 0.6);
  canvas.glow(330, 230, 60, [40, 90, 160], 0.25);
}

module.exports = { drawEngineer };
