// The page in the real window against zorvane-devserver with 1,250 versions over
// three servers, whose statistics endpoint accepts and never answers: the
// dashboard shows its local parts anyway; a Sync Now of all 1,250 files shows a
// bar that is indeterminate while the listing grows and never runs backwards;
// then Local Files finds a file of its last page through the search box, and
// the server filter pages that server's files alone. One start of the program.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startDesktop, waitFor } = require('./harness');
const driver = require('../page/support/page_driver');
const { shoot } = require('./support/page_flows');

const FILES = 1250;
// How many of the versions each server has (ids 1..3, round robin).
const perServer = (id) => Math.floor((FILES - id) / 3) + 1;

function dataSet() {
  const servers = [1, 2, 3].map((id) => ({
    id, name: `srv-${id}`, hostname: `srv-${id}.zorvane.internal`, environment: 'production', status: 'active', agent_status: 'online',
  }));
  const versions = [];
  for (let id = 1; id <= FILES; id++) {
    versions.push({
      version_id: id, backup_id: id, version_number: 1, server_id: ((id - 1) % 3) + 1, app_name: 'app', backup_type: 'file',
      file_name: `file-${String(id).padStart(4, '0')}.tar`, file_size: 2000, created_at: '2024-05-01T10:00:00Z',
    });
  }
  return { servers, versions };
}

let desktop;
let dataFolder;

before(async () => {
  dataFolder = fs.mkdtempSync(path.join(os.tmpdir(), 'zorvane-data-set-'));
  fs.writeFileSync(path.join(dataFolder, 'data.json'), JSON.stringify(dataSet()));
  desktop = await startDesktop({
    devserver: ['--data-dir', dataFolder, '--stall', 'stats'],
    config: { intervalMinutes: 15 },
    // Another run holds the store while the page starts, so the page starts
    // none of its own (a run is not due while one is under way): the run
    // under test is the Sync Now below, watched from its first report.
    holdSyncLock: true,
  });
});

after(async () => {
  await desktop?.stop();
  if (dataFolder) fs.rmSync(dataFolder, { recursive: true, force: true });
});

test('a server that never answers its statistics holds neither the splash nor the local parts', async () => {
  const { page } = desktop;
  await page.waitForFunction(() => !document.getElementById('splash-screen'), { timeout: 20000 });
  const splashGoneAt = Date.now();
  await page.waitForFunction(() => document.querySelector('#recent-tbody td')?.textContent === 'No files synced yet'
    && document.getElementById('stat-local-files').textContent === '0', { timeout: 3000 });
  assert.ok(Date.now() - splashGoneAt < 3000);
  const shown = await page.evaluate(() => ({
    bytes: document.getElementById('stat-local-bytes').textContent,
    serverBackups: document.getElementById('stat-server-backups').textContent,
    servers: document.querySelector('#servers-tbody td').textContent,
  }));
  // The server parts are still being asked for.
  assert.deepEqual(shown, { bytes: '0 B', serverBackups: '—', servers: 'Loading…' });
  await shoot(desktop, 'dashboard-server-pending');
});

test(`Sync Now of ${FILES} files: the bar looks for backups, then fills by bytes and never runs backwards`, async () => {
  const { page } = desktop;
  // Every state the bar shows, as the page draws it.
  await page.evaluate(() => {
    window.__barStates = [];
    const bar = document.getElementById('sync-progress');
    const fill = document.getElementById('sync-progress-fill');
    const note = () => {
      if (bar.hidden) return;
      window.__barStates.push({
        indeterminate: bar.classList.contains('indeterminate'),
        share: Number(/scaleX\((.*)\)/.exec(fill.style.transform)?.[1] ?? 0),
        figures: document.getElementById('sync-progress-figures').textContent,
      });
    };
    new MutationObserver(note).observe(bar, { attributes: true, subtree: true, childList: true, characterData: true });
  });
  await desktop.releaseSyncLock();
  await page.click('#sync-now-btn');
  await page.waitForFunction(() => window.__barStates.some((state) => !state.indeterminate), { timeout: 120000 });
  await shoot(desktop, 'progress-filling');
  await page.waitForFunction(() => !document.getElementById('sync-now-btn').disabled, { timeout: 180000 });

  const states = await page.evaluate(() => window.__barStates);
  const firstFilling = states.findIndex((state) => !state.indeterminate);
  assert.ok(firstFilling > 0, 'the bar ran without a figure first');
  assert.ok(states.slice(0, firstFilling).every((state) => /^(Starting sync…|Looking for new backups… [\d,]+ found)$/.test(state.figures)),
    JSON.stringify(states.slice(0, firstFilling).map((state) => state.figures)));
  assert.ok(states.slice(0, firstFilling).some((state) => state.figures.startsWith('Looking for new backups…')));
  const filling = states.slice(firstFilling);
  assert.ok(filling.every((state) => !state.indeterminate), 'once filling, the bar stays determinate');
  for (let i = 1; i < filling.length; i++) {
    assert.ok(filling[i].share >= filling[i - 1].share, `share ${filling[i - 1].share} then ${filling[i].share}`);
  }
  assert.match(filling.at(-1).figures, /^[\d,]+ of 1,250 files · /);
  const totals = await desktop.invoke('get_disk_usage', {});
  assert.equal(totals.local_files, FILES);
});

test('the search finds a file of the last of 25 pages; the filter pages one server with its own total', async () => {
  const { page } = desktop;
  await driver.goToPage(page, 'files');
  assert.equal(await page.$eval('#files-page-info', (info) => info.textContent), 'Showing 1–50 of 1,250');
  const lastPage = await desktop.invoke('find_synced_files', { query: '', serverId: null, limit: 50, offset: 1200 });
  assert.equal(lastPage.files.length, 50);
  const wanted = lastPage.files.at(-1).file_name;
  const firstPageNames = (await driver.readTable(page, 'files-tbody')).map((row) => row[0]);
  assert.ok(!firstPageNames.includes(wanted));

  await driver.typeInto(page, '#files-search', wanted.toUpperCase());
  await waitFor(async () => (await driver.readTable(page, 'files-tbody'))[0]?.[0] === wanted, { what: `a row of ${wanted}` });
  assert.equal((await driver.readTable(page, 'files-tbody')).length, 1);
  assert.equal(await page.$eval('#files-page-info', (info) => info.textContent), 'Showing 1–1 of 1');
  await shoot(desktop, 'files-search-last-page');

  await driver.typeInto(page, '#files-search', '');
  await page.select('#files-server-filter', '2');
  const line = `Showing 1–50 of ${perServer(2)}`;
  await waitFor(async () => (await page.$eval('#files-page-info', (info) => info.textContent)) === line, { what: line });
  const rows = await driver.readTable(page, 'files-tbody');
  assert.equal(rows.length, 50);
  assert.ok(rows.every((row) => row[1] === 'srv-2'));
  assert.equal(await page.$eval('#files-count', (count) => count.textContent), `${perServer(2)} total`);
  await shoot(desktop, 'files-server-filter');

  await desktop.resize(960, 640);
  await shoot(desktop, 'files-server-filter');
  await driver.typeInto(page, '#files-search', 'FILE-0002');
  await waitFor(async () => (await page.$eval('#files-page-info', (info) => info.textContent)) === 'Showing 1–1 of 1', { what: 'file-0002 of server 2' });
  await shoot(desktop, 'files-search-narrow');
  // The dashboard stays busy while the statistics are still asked for: wait for
  // its local parts instead.
  await page.click('.nav-item[data-page="dashboard"]');
  await page.waitForFunction(() => !document.getElementById('page-dashboard').hidden
    && document.querySelectorAll('#recent-tbody tr').length === 10
    && document.getElementById('stat-local-files').textContent === '1,250');
  await shoot(desktop, 'dashboard-server-pending');
});
