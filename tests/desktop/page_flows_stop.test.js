// Stop and pause mean now, in the real window against zorvane-devserver
// sending slowly: Stop beside the progress ends a run mid-file and its row
// says what it fetched; the next run continues the large file from the part
// the stopped one kept; Pause during that run ends it too; Resume and Sync Now
// fetch the rest. One start of the program.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startDesktop } = require('./harness');
const driver = require('../page/support/page_driver');
const { shoot } = require('./support/page_flows');
const { layoutProblems } = require('../page/support/layout_checks');

const MIB = 1024 * 1024;
const BIG = 48 * MIB;
const SMALL = 2000;

function dataSet() {
  const servers = [{ id: 1, name: 'db-1', hostname: 'db-1.zorvane.internal', environment: 'production', status: 'active', agent_status: 'online' }];
  const version = (id, name, size) => ({
    version_id: id, backup_id: id, version_number: 1, server_id: 1, app_name: 'postgres', backup_type: 'database',
    file_name: name, file_size: size, created_at: '2024-05-01T10:00:00Z',
  });
  return { servers, versions: [version(1, 'one.sql.gz', SMALL), version(2, 'two.sql.gz', SMALL), version(3, 'customer-database-full-backup-2024-05-01.sql.gz', BIG)] };
}

let desktop;
let dataFolder;

before(async () => {
  dataFolder = fs.mkdtempSync(path.join(os.tmpdir(), 'zorvane-data-set-'));
  fs.writeFileSync(path.join(dataFolder, 'data.json'), JSON.stringify(dataSet()));
  desktop = await startDesktop({
    // 1 MiB a second: the large file takes 48 seconds, long enough to take
    // the screenshots of the run and stop it past the 8 MiB a broken download
    // keeps, even on a busy machine.
    devserver: ['--data-dir', dataFolder, '--rate', String(MIB)],
    config: { intervalMinutes: 15 },
    // The page starts no run of its own while another holds the store: the
    // runs under test are the ones the test starts.
    holdSyncLock: true,
  });
  await desktop.page.waitForFunction(() => !document.getElementById('splash-screen'), { timeout: 20000 });
  await desktop.releaseSyncLock();
});

after(async () => {
  await desktop?.stop();
  if (dataFolder) fs.rmSync(dataFolder, { recursive: true, force: true });
});

// A screenshot while a run goes: its progress bar moves all the time, so
// this does not wait for the transitions to end as shoot() does.
async function shootRunning(name) {
  const size = await desktop.page.evaluate(() => `${window.innerWidth}x${window.innerHeight}`);
  await desktop.screenshot(`page-${size}-${name}`);
  assert.deepEqual(await layoutProblems(desktop.page), [], `${name} at ${size}`);
}

// The newest run's row in the Sync Log, as the page shows it.
async function newestRun(page) {
  await driver.goToPage(page, 'log');
  const rows = await driver.readTable(page, 'log-tbody');
  await driver.goToPage(page, 'dashboard');
  return { files: rows[0][2], errors: rows[0][4], message: rows[0][5] };
}

// Resolves once the run has received `bytes` in all.
function whenReceived(progress, bytes) {
  return progress.next((event) => event.payload.bytes_done >= bytes && !event.payload.finished, 60000);
}

test('Stop beside the progress ends the run mid-file; its row says what it fetched before stopping', async () => {
  const { page } = desktop;
  const progress = await desktop.collect('sync-progress');
  await page.click('#sync-now-btn');
  await whenReceived(progress, 2 * SMALL + 9 * MIB);
  await shootRunning('run-with-stop');
  await page.click('#sync-stop-btn');
  await page.waitForFunction(() => !document.getElementById('sync-now-btn').disabled, { timeout: 20000 });
  assert.equal(await page.$eval('#sync-stop-btn', (button) => button.hidden), true);
  assert.deepEqual(await newestRun(page), { files: '2', errors: '0', message: 'Stopped — downloaded 2 file(s) (3.9 KB) before stopping' });
  const usage = await desktop.invoke('get_disk_usage', {});
  assert.equal(usage.local_files, 2, 'only complete files are recorded');
  await driver.goToPage(page, 'log');
  for (const [width, height] of [[1320, 820], [960, 640]]) {
    await desktop.resize(width, height);
    await shoot(desktop, 'log-stopped-run');
  }
  await desktop.resize(1320, 820);
  await driver.goToPage(page, 'dashboard');
});

test('Pause during a run ends it at once; Resume and Sync Now fetch the rest, continuing the kept part', async () => {
  const { page } = desktop;
  const progress = await desktop.collect('sync-progress');
  await page.click('#sync-now-btn');
  // The continued download counts the kept part once the server agreed to
  // send the rest: more than the 8 MiB kept means the part was continued.
  await whenReceived(progress, 9 * MIB + 1);
  await desktop.resize(960, 640);
  await shootRunning('run-with-stop');
  await desktop.resize(1320, 820);
  await page.click('#pause-sync-btn');
  await page.waitForFunction(() => !document.getElementById('sync-now-btn').disabled, { timeout: 20000 });
  assert.equal(await page.$eval('#topbar-paused', (badge) => badge.hidden), false);
  const paused = await newestRun(page);
  assert.deepEqual(paused, { files: '0', errors: '0', message: 'Stopped — downloaded 0 file(s) (0 B) before stopping' });

  await page.click('#pause-sync-btn');
  await page.waitForFunction(() => document.getElementById('topbar-paused').hidden);
  await page.click('#sync-now-btn');
  await page.waitForFunction(() => !document.getElementById('sync-now-btn').disabled, { timeout: 120000 });
  assert.deepEqual(await newestRun(page), { files: '1', errors: '0', message: 'Downloaded 1 file(s) (48.00 MB) — 0 error(s)' });
  const usage = await desktop.invoke('get_disk_usage', {});
  assert.equal(usage.local_files, 3);
  const big = path.join(desktop.paths.syncFolder, 'db-1', 'postgres', '2024-05-01', 'customer-database-full-backup-2024-05-01.sql.gz');
  assert.equal(fs.statSync(big).size, BIG);
});
