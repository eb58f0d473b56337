// The Dashboard: its five loads in order, what each renders, and each one's error.
'use strict';
const assert = require('node:assert/strict');
const { describe, test } = require('node:test');
const { usePageHarness } = require('./support/harness');
const { standIn } = require('./support/stand_in_core');
const driver = require('./support/page_driver');
const fixtures = require('./support/fixtures');

describe('dashboard', () => {
  const harness = usePageHarness();

  // One page reaches the dashboard; each case then sets its answers and loads it again.
  async function dashboardWith(overrides) {
    const page = await harness.openAt('dashboard', { answers: fixtures.connectedAnswers() });
    for (const [name, answer] of Object.entries(overrides)) await standIn.setAnswer(page, name, answer);
    await page.evaluate(() => loadDashboard());
    return page;
  }
  const cards = (page) => page.$$eval('.stat-card', (all) => all.map((card) =>
    [...card.children].map((child) => child.textContent)));

  test('the local loads and the server loads each run in order, side by side: a slow server holds no local part', async () => {
    const delayed = (answer, delayMs = 60) => ({ ...answer, delayMs });
    const answers = fixtures.connectedAnswers();
    const page = await dashboardWith({
      get_disk_usage: delayed(answers.get_disk_usage),
      get_sync_status: delayed(answers.get_sync_status),
      fetch_stats: delayed(answers.fetch_stats, 400),
      fetch_servers: delayed(answers.fetch_servers),
      get_synced_files: delayed(answers.get_synced_files),
      get_sync_log: delayed(answers.get_sync_log),
    });
    const calls = await standIn.calls(page);
    const chain = (names) => calls.filter((call) => names.includes(call.name));
    const local = chain(['get_disk_usage', 'get_sync_status', 'get_synced_files', 'get_sync_log']);
    const server = chain(['fetch_stats', 'fetch_servers']);
    assert.deepEqual(local.map((call) => [call.name, call.args]), [
      ['get_disk_usage', {}], ['get_sync_status', {}], ['get_synced_files', { limit: 10, offset: 0, serverId: null }],
      ['get_sync_log', { limit: 20 }], ['get_sync_log', { limit: 1 }],
    ]);
    assert.deepEqual(server.map((call) => call.name), ['fetch_stats', 'fetch_servers']);
    for (const steps of [local, server]) {
      for (let i = 1; i < steps.length; i++) {
        assert.ok(steps[i].at - steps[i - 1].at >= 50, `${steps[i].name} waited for ${steps[i - 1].name}`);
      }
    }
    assert.ok(server[0].at - local[0].at < 50, 'the server parts are asked for at once');
    assert.ok(local[2].at < server[1].at, 'the recent files did not wait for the slow statistics');
  });

  test('cards, banner, servers and recent files as the core answers them', async () => {
    const page = await dashboardWith({});
    assert.deepEqual(await cards(page), [
      ['Local Backups', '51', 'files on this machine'],
      ['Local Storage Used', '117.74 MB', 'in sync folder'],
      ['Server Total Backups', '1,290', 'on central server'],
      ['Online Agents', '1', 'monitored servers'],
    ]);
    assert.equal(await driver.textOf(page, '#last-sync-banner'), 'Last sync: 2024-05-01 13:45 — Downloaded 3 file(s) (5.9 KB) — 0 error(s)');
    assert.equal(await page.$eval('#last-sync-banner strong', (b) => b.textContent), '2024-05-01 13:45');
    assert.equal(await page.$eval('#last-sync-banner i', (i) => i.className.includes('fa-rotate')), true);
    assert.deepEqual(await driver.readTable(page, 'servers-tbody'), [
      ['db-prod-01 db-prod-01.corp.local', 'production', 'online', '1,234', '5.00 GB'],
      ['web-stage-02 web-stage-02.corp.local', 'staging', 'offline', '56', '700.00 MB'],
      ['files-dev-03 files-dev-03.corp.local', 'development', 'no agent', '0', '0 B'],
    ]);
    assert.deepEqual(await page.$$eval('#servers-tbody tr', (rows) => rows.map((row) =>
      [row.cells[0].querySelector('strong').textContent, row.cells[1].firstChild.className, row.cells[2].firstChild.className])), [
      ['db-prod-01', 'badge badge-grey', 'badge badge-green'],
      ['web-stage-02', 'badge badge-grey', 'badge badge-red'],
      ['files-dev-03', 'badge badge-grey', 'badge badge-grey'],
    ]);
    const recent = await driver.readTable(page, 'recent-tbody');
    assert.equal(recent.length, 10);
    assert.deepEqual(recent[0], ['backup-001.tar.gz', 'db-prod-01', 'postgres', '1.0 KB', '2024-05-01 12:00']);
    assert.equal(await page.$eval('#recent-tbody i', (i) => i.className), 'fa-solid fa-file-zipper file-icon');
    // The same figures reach the Settings page's storage table.
    assert.deepEqual(await page.$$eval('#page-settings .info-table td:nth-child(2)', (tds) => tds.map((td) => td.textContent)),
      ['/home/demo/Documents/ZorvaneBackups', '51', '117.74 MB', '2024-05-01 13:45', '—', '—']);
  });

  test('online agents as sent, total backups as a grouped integer; no message leaves the banner at the date', async () => {
    const page = await dashboardWith({
      fetch_stats: { ok: { ...fixtures.stats, online_agents: 12345, total_backups: 9876543 } },
      get_sync_status: { ok: { ...fixtures.status, last_message: '' } },
    });
    assert.deepEqual((await cards(page)).slice(2).map((card) => card[1]), ['9,876,543', '12345']);
    assert.equal(await driver.textOf(page, '#last-sync-banner'), 'Last sync: 2024-05-01 13:45');
  });

  test('empty answers: "No servers found", "No files synced yet", no banner without a last sync', async () => {
    const page = await harness.open({ answers: fixtures.connectedAnswers({
      fetch_servers: { ok: [] },
      get_synced_files: { ok: [] },
      get_sync_status: { ok: { ...fixtures.status, last_sync_time: null } },
      get_disk_usage: { ok: fixtures.diskUsage(0, 0) },
    }) });
    await driver.waitForDashboard(page);
    assert.deepEqual(await driver.readTable(page, 'servers-tbody'), [['No servers found']]);
    assert.deepEqual(await driver.readTable(page, 'recent-tbody'), [['No files synced yet']]);
    assert.equal(await page.$eval('#servers-tbody tr', (row) => [row.className, row.cells[0].colSpan].join()), 'placeholder-row,5');
    assert.equal(await driver.isShown(page, '#last-sync-banner'), false);
    assert.deepEqual((await cards(page)).slice(0, 2).map((card) => card[1]), ['0', '0 B']);
  });

  test('errors: statistics read N/A, servers show a red row, the rest keep what they showed', async () => {
    const page = await dashboardWith({
      get_disk_usage: { err: 'DB error: unable to open database file' },
      get_sync_status: { err: 'DB error: unable to open database file' },
      fetch_stats: { err: 'Not authenticated' },
      fetch_servers: { err: 'Network error: Could not connect to server' },
      get_synced_files: { err: 'database is locked' },
    });
    assert.deepEqual((await cards(page)).map((card) => card[1]), ['51', '117.74 MB', 'N/A', 'N/A']);
    assert.deepEqual(await driver.readTable(page, 'servers-tbody'), [['Network error: Could not connect to server']]);
    assert.equal(await page.$eval('#servers-tbody tr', (row) => [row.className, row.cells[0].colSpan, getComputedStyle(row.cells[0]).color, getComputedStyle(row.cells[0]).textAlign].join()),
      'error-row,5,rgb(197, 15, 31),center');
    assert.equal((await driver.readTable(page, 'recent-tbody')).length, 10);
    assert.equal(await driver.isShown(page, '#last-sync-banner'), true);
  });

  test('the first recent-files error leaves "Loading…"', async () => {
    const page = await harness.open({ answers: fixtures.connectedAnswers({ get_synced_files: { err: 'database is locked' } }) });
    await driver.waitForDashboard(page);
    assert.deepEqual(await driver.readTable(page, 'recent-tbody'), [['Loading…']]);
  });

  test('names with markup from the server are shown literally', async () => {
    const hostile = '<img src=x onerror=alert(1)>';
    const page = await dashboardWith({
      fetch_servers: { ok: [{ ...fixtures.servers[0], name: hostile, hostname: '<script>alert(2)</script>', environment: '<i>prod</i>', agent_status: '<b>on</b>' }] },
      get_synced_files: { ok: [{ ...fixtures.syncedFiles(1)[0], file_name: '<b>x</b>', server_name: hostile, app_name: '&amp;' }] },
      get_sync_status: { ok: { ...fixtures.status, last_message: '<u>done</u>' } },
    });
    assert.deepEqual(await driver.readTable(page, 'servers-tbody'), [[`${hostile} <script>alert(2)</script>`, '<i>prod</i>', '<b>on</b>', '1,234', '5.00 GB']]);
    assert.deepEqual((await driver.readTable(page, 'recent-tbody'))[0].slice(0, 3), ['<b>x</b>', hostile, '&amp;']);
    assert.match(await driver.textOf(page, '#last-sync-banner'), /— <u>done<\/u>$/);
    assert.equal(await page.$$eval('#page-dashboard img, #page-dashboard script, #page-dashboard b, #page-dashboard u, #page-dashboard tbody i:not(.fa-solid)', (all) => all.length), 0);
    assert.deepEqual(await standIn.alerts(page), []);
  });
});
