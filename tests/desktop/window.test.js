// Window main: its native window, the embedded assets served from the app's
// scheme, a desktop without a tray host, closing the window, and the start-up
// failure without a display.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { startDesktop, run, program, waitFor } = require('./harness');

let desktop;

before(async () => {
  // No tray watcher on the bus: a desktop without a tray host.
  desktop = await startDesktop({ devserver: null });
});

after(async () => {
  await desktop?.stop();
});

test('window main has its title, size, minimum size and is centred on the screen', async () => {
  const id = await desktop.windowId();
  const hints = await desktop.x11('xprop', ['-id', id, '_NET_WM_NAME', 'WM_NORMAL_HINTS']);
  assert.match(hints.stdout, /_NET_WM_NAME\(UTF8_STRING\) = "Zorvane Backup Manager — Sync Agent"/);
  assert.match(hints.stdout, /program specified minimum size: 960 by 640/);
  assert.doesNotMatch(hints.stdout, /maximum size/);

  const geometry = await desktop.x11('xdotool', ['getwindowgeometry', id]);
  assert.match(geometry.stdout, /Geometry: 1320x820/);
  // Centred on the 1920 x 1080 screen.
  assert.match(geometry.stdout, /Position: 300,130 /);
  const shot = await desktop.screenshot('window-main');
  assert.ok(fs.statSync(shot).size > 0);
});

test('a desktop without a tray host still shows the page, and says once that it has no tray', async () => {
  const title = await desktop.page.title();
  assert.equal(title, 'Zorvane Backup Manager — Sync Agent');
  const lines = desktop.stderr().split('\n').filter((l) => l.includes('running without the tray icon'));
  assert.deepEqual(lines, ['zorvane-backup-desktop: no system tray on this desktop; running without the tray icon']);
});

test('every embedded file is served with the content type of its extension', async () => {
  const types = {
    html: 'text/html',
    js: 'text/javascript',
    css: 'text/css',
    png: 'image/png',
    svg: 'image/svg+xml',
    woff2: 'font/woff2',
    woff: 'font/woff',
    ttf: 'font/ttf',
    json: 'application/json',
    txt: 'text/plain',
  };
  // Each line: the embedded path, a tab, the file it was compiled from.
  const listed = fs.readFileSync(program('ZV_EMBEDDED_ASSETS'), 'utf8').split('\n').filter(Boolean)
    .map((line) => line.split('\t'));
  const sources = new Map(listed);
  const files = [...sources.keys()];
  assert.ok(files.includes('index.html'));
  assert.ok(files.includes('js/page.js'));
  assert.ok(files.includes('bridge/zorvane-bridge.js'));
  // Each file is asked for by the page itself, as a subresource of its own
  // origin (fetch() is refused for custom schemes; XMLHttpRequest is not).
  const answers = await desktop.page.evaluate(
    (paths) =>
      Promise.all(
        paths.map(
          (file) =>
            new Promise((resolve) => {
              const request = new XMLHttpRequest();
              request.open('GET', `zorvane://app/${file}`);
              request.responseType = 'arraybuffer';
              request.onload = () =>
                resolve({
                  file,
                  status: request.status,
                  type: request.getResponseHeader('content-type'),
                  size: request.response.byteLength,
                });
              request.onerror = () => resolve({ file, status: 'error' });
              request.send();
            }),
        ),
      ),
    files,
  );
  for (const answer of answers) {
    const { file } = answer;
    assert.equal(answer.status, 200, file);
    const extension = file.split('.').pop().toLowerCase();
    const expected = types[extension] || 'application/octet-stream';
    assert.equal(answer.type.split(';')[0], expected, file);
    assert.equal(answer.size, fs.statSync(sources.get(file)).size, file);
  }
});

test('a path that is not embedded is not served', async () => {
  const { page } = desktop;
  try {
    for (const url of [
      'zorvane://app/missing.png',
      'zorvane://app/',
      'zorvane://app/bridge',
      'zorvane://app/../CMakeLists.txt',
      'zorvane://app/qtwebchannel/qwebchannel.js',
      'zorvane://elsewhere/index.html',
    ]) {
      await assert.rejects(page.goto(url), /ERR_FILE_NOT_FOUND|ERR_INVALID_URL|ERR_ABORTED/, url);
    }
  } finally {
    await page.goto('zorvane://app/index.html');
  }
});

test('closing the window ends the program', async () => {
  const id = await desktop.windowId();
  const closed = await run(program('ZV_X11_CLOSE_BIN'), [id], { env: desktop.env });
  assert.equal(closed.code, 0, closed.stderr);
  const exit = await desktop.exitWithin(10000);
  assert.deepEqual(exit, { code: 0, signal: null });
});

test('without a display the program stops with "error while running application"', async () => {
  const env = { ...process.env, QTWEBENGINE_DISABLE_SANDBOX: '1' };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  delete env.QT_QPA_PLATFORM;
  const result = await run(program('ZV_DESKTOP_BIN'), [], { env });
  assert.notEqual(result.code, 0);
  assert.match(result.stderr, /^error while running application$/m);
});
