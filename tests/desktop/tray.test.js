// The tray icon seen from a StatusNotifierWatcher of the test's own: its menu,
// its status line during the run the page starts at launch, its tooltip,
// bringing the window forward, and Quit during a download.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { startDesktop, run, program, waitFor } = require('./harness');

let desktop;

before(async () => {
  // Large files at 64 KiB a second: a download takes several seconds, and the
  // run the page starts at launch (the agent never ran) lasts the whole file.
  desktop = await startDesktop({
    tray: true,
    devserver: ['--seed', '2', '--servers', '1', '--apps', '1', '--days', '1', '--versions-per-day', '4',
      '--min-size', '512K', '--max-size', '1M', '--rate', '64K'],
    config: { intervalMinutes: 15 },
  });
  await desktop.tray.next((m) => m.registered);
});

after(async () => {
  await desktop?.stop();
});

async function stacking() {
  const tree = await desktop.x11('xwininfo', ['-root', '-children']);
  // Children are listed from the top of the stack down.
  return tree.stdout.split('\n').filter((l) => /^\s+0x[0-9a-f]+ /.test(l)).map((l) => l.trim().split(' ')[0]);
}

async function focusedWindow() {
  return (await desktop.x11('xdotool', ['getwindowfocus'])).stdout.trim();
}

// A window over part of window main that takes the focus from it. Without a
// window manager the program sets the focus itself, and the X server honours
// that only with a timestamp later than the last focus change: the pointer
// then moves over the part of window main still in view, as a user's would,
// which hands the program a current timestamp.
async function cover() {
  const child = require('node:child_process').spawn('xmessage', ['-geometry', '900x600+0+0', '-name', 'cover', 'cover'], {
    env: desktop.env,
    stdio: 'ignore',
  });
  const id = await waitFor(
    async () => (await desktop.x11('xdotool', ['search', '--onlyvisible', '--name', '^cover$'])).stdout.trim().split('\n')[0],
    { what: 'the covering window' },
  );
  await desktop.x11('xdotool', ['windowfocus', '--sync', id]);
  await desktop.x11('xdotool', ['mousemove', '1500', '900']);
  return { id: `0x${Number(id).toString(16)}`, decimal: id, close: () => child.kill() };
}

async function assertWindowInFront(coverWindow) {
  const main = await desktop.windowId();
  await waitFor(async () => (await focusedWindow()) === main, { what: 'window main to have the focus' });
  const order = await stacking();
  const mainHex = `0x${Number(main).toString(16)}`;
  assert.ok(order.indexOf(mainHex) >= 0 && order.indexOf(mainHex) < order.indexOf(coverWindow.id), order.join(' '));
  assert.equal(await desktop.page.evaluate(() => document.hasFocus()), true);
}

test('the menu has its four entries in order, the status line greyed and saying what the agent does', async () => {
  // The agent never ran: the page starts a run at launch, and the status line follows it.
  const syncing = await waitFor(async () => {
    const menu = await desktop.tray.ask('menu');
    return /^Sync Agent — Syncing \d+ of 4$/.test(menu[1].label) && menu;
  }, { what: 'the status line to count the run\'s files' });
  assert.deepEqual(
    syncing.map(({ label, enabled, type, visible }) => ({ label: label.replace(/\d+ of/, 'N of'), enabled, type, visible })),
    [
      { label: 'Open Sync Dashboard', enabled: true, type: 'standard', visible: true },
      { label: 'Sync Agent — Syncing N of 4', enabled: false, type: 'standard', visible: true },
      { label: '', enabled: true, type: 'separator', visible: true },
      { label: 'Quit', enabled: true, type: 'standard', visible: true },
    ],
  );
  const tooltip = await desktop.tray.ask('tooltip');
  assert.equal(tooltip.title || tooltip.text, 'Zorvane Backup Manager — Sync Agent');
});

test('a left click (Activate) brings the window to the front with the focus', async () => {
  const covering = await cover();
  try {
    assert.notEqual(await focusedWindow(), await desktop.windowId());
    assert.equal(await desktop.tray.ask('activate'), true);
    await assertWindowInFront(covering);
  } finally {
    covering.close();
  }
});

test('"Open Sync Dashboard" brings the window forward; the greyed status line does nothing', async () => {
  const covering = await cover();
  try {
    await desktop.tray.ask('click Sync Agent — *');
    // The program answers requests on its bus in order: once it has answered a
    // later one, it has handled the click.
    assert.match((await desktop.tray.ask('menu'))[1].label, /^Sync Agent — /);
    assert.notEqual(await focusedWindow(), await desktop.windowId());
    await desktop.tray.ask('click Open Sync Dashboard');
    await assertWindowInFront(covering);
  } finally {
    covering.close();
  }
  const menu = await desktop.tray.ask('menu');
  assert.equal(menu[1].enabled, false);
});

test('Quit ends the program with 0 at once while a sync run downloads, leaving no partial file under a final name', async () => {
  const progress = await desktop.collect('sync-progress');
  await desktop.page.evaluate(() => {
    window.__ZORVANE__.core.invoke('trigger_sync', {});
  });
  await progress.next((e) => e.payload.bytes_done > 0 && !e.payload.finished);
  const quitAt = Date.now();
  await desktop.tray.ask('click Quit');
  const exit = await desktop.exitWithin(10000);
  assert.deepEqual(exit, { code: 0, signal: null });
  assert.ok(Date.now() - quitAt < 5000, `quit took ${Date.now() - quitAt} ms`);
  await desktop.tray.next((m) => m.unregistered);

  // Every file under a final name is a complete, recorded download.
  const listed = await run(program('ZV_INVOKE_BIN'), ['get_synced_files', '{"limit":100,"offset":0}'], {
    env: desktop.env,
  });
  assert.equal(listed.code, 0, listed.stderr);
  const recorded = new Map(JSON.parse(listed.stdout).map((f) => [f.local_path, f]));
  const visible = [];
  const walk = (folder) => {
    if (!fs.existsSync(folder)) {
      return;
    }
    for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
      const full = path.join(folder, entry.name);
      // The staging folder holds the downloads not yet under a final name.
      if (entry.isDirectory()) {
        if (entry.name !== '.zorvane-staging') walk(full);
      } else {
        visible.push(full);
      }
    }
  };
  walk(desktop.paths.syncFolder);
  for (const file of visible) {
    const record = recorded.get(file);
    assert.ok(record, `${file} is not a recorded download`);
    const hash = crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');
    assert.equal(hash, record.file_hash, file);
  }
});
