// The background loop against zorvane-devserver with interval_minutes 0: each
// run is stored, shown in the tray's tooltip and announced to the page.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { startDesktop } = require('./harness');

const ELLIPSIS = '…';

// Starts the program with the loop running back to back against a devserver
// started with `devserverArgs`; `check(desktop)` runs with it. With
// `holdSyncLock`, the loop's runs wait until the check releases the lock.
async function withLoop(devserverArgs, check, config = {}, { holdSyncLock = false } = {}) {
  const desktop = await startDesktop({ tray: true, devserver: devserverArgs, config: { intervalMinutes: 0, ...config }, holdSyncLock });
  try {
    await desktop.tray.next((m) => m.registered);
    await check(desktop);
  } finally {
    await desktop.stop();
  }
}

test('a loop run is stored, shown in the tooltip and emitted as sync-completed with its figures', async () => {
  // The first run waits for the sync lock, held from before the program
  // started, until the page listens: then it downloads 8 files.
  // Backups up to today: a late feed's notification would stand in the tooltip.
  const data = ['--seed', '3', '--servers', '1', '--apps', '2', '--days', '2', '--versions-per-day', '2', '--until', 'today',
    '--min-size', '32K', '--max-size', '64K'];
  await withLoop(data, async (desktop) => {
    const completed = await desktop.collect('sync-completed');
    const progress = await desktop.collect('sync-progress');
    await desktop.releaseSyncLock();
    const first = await completed.next((e) => e.payload.files_downloaded > 0);
    assert.deepEqual(Object.keys(first.payload), ['bytes_downloaded', 'errors', 'files_downloaded', 'message']);
    assert.equal(first.payload.errors, 0);
    assert.match(first.payload.message, /^Downloaded \d+ file\(s\) \(.+\) — 0 error\(s\)$/);

    // The run's row in the sync log carries the same figures.
    const log = await desktop.invoke('get_sync_log', { limit: 200 });
    const row = log.find((r) => r.message === first.payload.message && r.files_downloaded === first.payload.files_downloaded);
    assert.ok(row, JSON.stringify(log.slice(0, 3)));
    assert.equal(row.bytes_downloaded, first.payload.bytes_downloaded);

    // Progress events went with the run, ending in the finished one.
    const reports = await progress.all();
    assert.ok(reports.length >= 2, `${reports.length} progress events`);
    const finished = reports.find((e) => e.payload.finished && e.payload.versions_done === first.payload.files_downloaded);
    assert.ok(finished, JSON.stringify(reports.slice(-3)));
    assert.equal(finished.payload.bytes_done, first.payload.bytes_downloaded);

    // Runs follow each other (nothing new now); the stored message and the
    // tooltip are those of a loop run.
    await completed.next((e) => e.payload.files_downloaded === 0 && e.payload.errors === 0);
    const status = await desktop.invoke('get_sync_status');
    assert.match(status.last_message, /^Downloaded \d+ file\(s\) \(.+\) — 0 error\(s\)$/);
    const tooltip = await desktop.tray.ask('tooltip');
    assert.match(tooltip.title || tooltip.text, /^Downloaded \d+ file\(s\) \(.+\) — \d+ error\(s\)$/);
    await desktop.screenshot('loop-after-runs');
  }, {}, { holdSyncLock: true });
});

// A message of 200 bytes whose cut at byte 127 falls on a whole character
// (ASCII) or inside one (an "é" on bytes 126-127).
for (const [name, filler, cut] of [
  ['ascii', (n) => 'x'.repeat(n), 127],
  ['a two-byte character across byte 127', (n) => `${'y'.repeat(126 - 25)}é${'y'.repeat(n - (126 - 25) - 2)}`, 126],
]) {
  test(`a 200-byte message (${name}) is kept whole in the store and the event and cut in the tooltip`, async () => {
    const prefix = 'Failed to fetch servers: ';
    const reason = filler(200 - Buffer.byteLength(prefix));
    const message = prefix + reason;
    assert.equal(Buffer.byteLength(message), 200);
    await withLoop(['--seed', '1', '--fail', `servers:500:${JSON.stringify({ error: reason })}`], async (desktop) => {
      const completed = await desktop.collect('sync-completed');
      const event = await completed.next();
      assert.deepEqual(event.payload, { bytes_downloaded: 0, errors: 1, files_downloaded: 0, message });
      const status = await desktop.invoke('get_sync_status');
      assert.equal(status.last_message, message);
      const tooltip = await desktop.tray.ask('tooltip');
      const expected = Buffer.from(message).subarray(0, cut).toString() + ELLIPSIS;
      assert.equal(tooltip.title || tooltip.text, expected);
    }, { notifySyncChanges: false });  // a notification's title would stand in the tooltip while it shows
  });
}
