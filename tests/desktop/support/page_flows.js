// What the page-flow tests of the real window share: screenshots with the
// layout and asset checks, spies on what the page sends and asks, and a folder
// opener that only writes down what it was asked to open.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { layoutProblems } = require('../../page/support/layout_checks');
const { waitForTransitionsToEnd } = require('../../page/support/page_driver');
const { waitFor } = require('../harness');

// Every picture that a shown element (or its ::before/::after) draws and every
// font face the page uses must load from the app's scheme; an icon font that
// failed would leave empty squares, a picture that failed a flat background.
async function assetProblems(page) {
  return page.evaluate(async () => {
    const problems = [];
    const urls = new Set();
    for (const element of document.querySelectorAll('*')) {
      if (element.getClientRects().length === 0) continue;
      for (const pseudo of [null, '::before', '::after']) {
        const image = getComputedStyle(element, pseudo).backgroundImage;
        for (const [, url] of image.matchAll(/url\("([^"]+)"\)/g)) urls.add(url);
      }
    }
    for (const url of urls) {
      const picture = new Image();
      picture.src = url;
      try {
        await picture.decode();
      } catch {
        problems.push(`${url} does not load`);
      }
    }
    await document.fonts.ready;
    for (const face of document.fonts) {
      if (face.status === 'error') problems.push(`the font ${face.family} does not load`);
    }
    const icons = [...document.querySelectorAll('.fa-solid')].filter((icon) => icon.getClientRects().length > 0);
    if (icons.length > 0 && !document.fonts.check('900 16px "Font Awesome 6 Free"')) {
      problems.push('the icon font is not loaded');
    }
    return problems;
  });
}

// Saves a screenshot of window main as `page-<width>x<height>-<name>.png` and
// checks that nothing on it overflows, overlaps or misses its picture or font.
async function shoot(desktop, name) {
  // Transitions (the fade, the progress bar's fill) at their end first.
  await waitForTransitionsToEnd(desktop.page);
  const size = await desktop.page.evaluate(() => `${window.innerWidth}x${window.innerHeight}`);
  const file = await desktop.screenshot(`page-${size}-${name}`);
  assert.deepEqual(await layoutProblems(desktop.page), [], `${name} at ${size}`);
  assert.deepEqual(await assetProblems(desktop.page), [], `${name} at ${size}`);
  return file;
}

// Records every message the page sends to the shell over the web channel, so
// a test can tell which commands a click sent (none, for a refused form).
// Gone when the page reloads.
async function spyOnCommands(page) {
  await page.evaluate(() => {
    window.__sentCommands = [];
    if (window.__commandsSpied) return;
    window.__commandsSpied = true;
    const transport = window.qt.webChannelTransport;
    const send = transport.send;
    transport.send = function sendAndRecord(message) {
      const call = JSON.parse(message);
      if (call.object === 'calls' && call.method === 'invoke') window.__sentCommands.push(call.args[1]);
      return send.call(this, message);
    };
  });
  return {
    names: () => page.evaluate(() => window.__sentCommands.slice()),
    clear: () => page.evaluate(() => {
      window.__sentCommands.length = 0;
    }),
  };
}

// Records the texts the page hands to alert() and confirm(); the native boxes
// still open (the test answers them). Gone when the page reloads.
async function recordDialogs(page) {
  await page.evaluate(() => {
    window.__dialogTexts = [];
    if (window.__dialogsRecorded) return;
    window.__dialogsRecorded = true;
    for (const name of ['alert', 'confirm']) {
      const original = window[name];
      window[name] = (text) => {
        window.__dialogTexts.push({ [name]: text });
        return original(text);
      };
    }
  });
  return () => page.evaluate(() => window.__dialogTexts.slice());
}

// An `xdg-open` that writes each folder it is asked to open as one line of a
// file: put `folder` first in the program's PATH. opened() lists them.
function recordingOpener() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'zorvane-opener-'));
  const record = path.join(folder, 'opened.txt');
  const script = path.join(folder, 'xdg-open');
  fs.writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record}'\n`, { mode: 0o755 });
  const opened = () => (fs.existsSync(record) ? fs.readFileSync(record, 'utf8').split('\n').filter(Boolean) : []);
  return {
    folder,
    opened,
    // Waits until `count` folders have been opened; resolves with all of them.
    next: (count) => waitFor(() => opened().length >= count && opened(), { what: `folder ${count} to be opened` }),
    remove: () => fs.rmSync(folder, { recursive: true, force: true }),
  };
}

module.exports = { shoot, assetProblems, spyOnCommands, recordDialogs, recordingOpener };
