// The page in the real window against zorvane-devserver serving a data set of
// its own: 51 downloaded files (Local Files' pager, server filter, search box
// and folder buttons), a run with two failed downloads (the Sync Log's failure
// lines), and a server and a file whose names are markup, shown as text. One
// start of the program, synced once before it starts.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startDesktop, waitFor } = require('./harness');
const driver = require('../page/support/page_driver');
const { shoot, recordingOpener } = require('./support/page_flows');

const MARKUP_SERVER = '<img src=x onerror=alert(1)>';
const MARKUP_FILE = '<b>x</b>';
// Downloads end after this many bytes: the two larger versions fail.
const DROP_AFTER = 2000;

// Server 1 (named as markup) has three files, one of them named as markup;
// server 2 has 48 files of 1000 bytes and two of 3000 bytes that cannot be
// downloaded whole.
function dataSet() {
  const servers = [
    { id: 1, name: MARKUP_SERVER, hostname: 'markup.zorvane.internal', environment: 'production', status: 'active', agent_status: 'online' },
    { id: 2, name: 'db-02', hostname: 'db-02.zorvane.internal', environment: 'staging', status: 'active', agent_status: 'offline' },
  ];
  const versions = [];
  const add = (serverId, appName, fileName, fileSize) => {
    const id = versions.length + 1;
    const minute = String(id % 60).padStart(2, '0');
    versions.push({
      version_id: id, backup_id: id, version_number: 1, server_id: serverId, app_name: appName, backup_type: 'database',
      file_name: fileName, file_size: fileSize, created_at: `2024-05-01T10:${minute}:00Z`,
    });
  };
  add(1, 'web', MARKUP_FILE, 1000);
  add(1, 'web', 'web-1.tar.gz', 1000);
  add(1, 'web', 'web-2.tar.gz', 1000);
  for (let i = 1; i <= 48; i++) add(2, 'postgres', `postgres-${i}.sql.gz`, 1000);
  add(2, 'postgres', 'postgres-large-1.sql.gz', 3000);
  add(2, 'postgres', 'postgres-large-2.sql.gz', 3000);
  return { servers, versions };
}

let desktop;
let opener;
let dataFolder;

before(async () => {
  dataFolder = fs.mkdtempSync(path.join(os.tmpdir(), 'zorvane-data-set-'));
  fs.writeFileSync(path.join(dataFolder, 'data.json'), JSON.stringify(dataSet()));
  opener = recordingOpener();
  desktop = await startDesktop({
    devserver: ['--data-dir', dataFolder, '--drop-after', String(DROP_AFTER)],
    config: { intervalMinutes: 15 },
    syncFirst: true,
    env: { PATH: `${opener.folder}:${process.env.PATH}` },
  });
  await driver.waitForDashboard(desktop.page);
});

after(async () => {
  await desktop?.stop();
  opener?.remove();
  if (dataFolder) fs.rmSync(dataFolder, { recursive: true, force: true });
});

const pager = () => desktop.page.evaluate(() => ({
  count: document.getElementById('files-count').textContent,
  line: document.getElementById('files-page-info').textContent,
  prevDisabled: document.getElementById('files-prev').disabled,
  nextDisabled: document.getElementById('files-next').disabled,
}));

test('names from the server that are markup are shown as text, and nothing they name runs', async () => {
  const { page } = desktop;
  const servers = await driver.readTable(page, 'servers-tbody');
  assert.deepEqual(servers.map((row) => row[0]), [`${MARKUP_SERVER} markup.zorvane.internal`, 'db-02 db-02.zorvane.internal']);
  const recent = await driver.readTable(page, 'recent-tbody');
  assert.equal(recent.length, 10);
  await page.select('#files-server-filter', '1');
  await driver.goToPage(page, 'files');
  const rows = await driver.readTable(page, 'files-tbody');
  assert.ok(rows.some((row) => row[0] === MARKUP_FILE && row[1] === MARKUP_SERVER), JSON.stringify(rows));
  assert.deepEqual(await page.$$eval('#files-server-filter option', (all) => all.map((o) => o.textContent)),
    ['All Servers', MARKUP_SERVER, 'db-02']);
  // Neither name became an element, and no alert box came up.
  assert.deepEqual(await page.evaluate(() => document.querySelectorAll('tbody img, tbody b, option img').length), 0);
  // The markup's picture would have failed before one asked for later fails,
  // and its alert reached the shell before a later call through the bridge
  // is answered: after both, a box it opened would be open.
  await page.evaluate(() => new Promise((resolve) => {
    const later = new Image();
    later.onload = resolve;
    later.onerror = resolve;
    later.src = 'x';
  }));
  await desktop.invoke('get_sync_status');
  await desktop.noMessageBox();
  await shoot(desktop, 'files-markup');
});

// The names in the file table once they read `expected` (the page answers a
// choice or a search on its own time).
async function namesBecome(page, expected, what) {
  let shown = [];
  await waitFor(async () => {
    shown = (await driver.readTable(page, 'files-tbody')).map((row) => row[0]).sort();
    return JSON.stringify(shown) === JSON.stringify(expected);
  }, { what: `${what}: ${JSON.stringify(expected)}` }).catch(() => {});
  assert.deepEqual(shown, expected, what);
}

test('choosing a server reloads the list at once with its total; the search box searches every file', async () => {
  const { page } = desktop;
  // Server 1 is still chosen from the test before: its three files, and its total.
  await namesBecome(page, [MARKUP_FILE, 'web-1.tar.gz', 'web-2.tar.gz'], 'server 1');
  assert.deepEqual(await pager(), { count: '3 total', line: 'Showing 1–3 of 3', prevDisabled: true, nextDisabled: true });

  for (const [typed, names] of [
    ['<B>X', [MARKUP_FILE]],
    ['WEB-', ['web-1.tar.gz', 'web-2.tar.gz']],
    ['IMG SRC', [MARKUP_FILE, 'web-1.tar.gz', 'web-2.tar.gz']],
    ['nothing like this', ['No files found']],
    ['', [MARKUP_FILE, 'web-1.tar.gz', 'web-2.tar.gz']],
  ]) {
    await driver.typeInto(page, '#files-search', typed);
    await namesBecome(page, names, `search "${typed}" on server 1`);
  }

  // All servers again: the first page of all 51 files, at once.
  await page.select('#files-server-filter', '');
  await waitFor(async () => (await driver.readTable(page, 'files-tbody')).length === 50, { what: 'the first page of all files' });
  assert.deepEqual(await pager(), { count: '51 total', line: 'Showing 1–50 of 51', prevDisabled: true, nextDisabled: false });
  // A search over every file: postgres-1 and postgres-10 to -19.
  await driver.typeInto(page, '#files-search', 'Postgres-1');
  await namesBecome(page, ['postgres-1.sql.gz', ...Array.from({ length: 10 }, (_, i) => `postgres-1${i}.sql.gz`)].sort(), 'search over all files');
  assert.deepEqual(await pager(), { count: '11 total', line: 'Showing 1–11 of 11', prevDisabled: true, nextDisabled: true });
  await shoot(desktop, 'files-search');
  await driver.typeInto(page, '#files-search', '');
  await waitFor(async () => (await driver.readTable(page, 'files-tbody')).length === 50, { what: 'the list without a search' });
});

test('51 files: 50 rows, Next leads to "Showing 51–51 of 51", Prev comes back', async () => {
  const { page } = desktop;
  assert.equal((await driver.readTable(page, 'files-tbody')).length, 50);
  assert.deepEqual(await pager(), { count: '51 total', line: 'Showing 1–50 of 51', prevDisabled: true, nextDisabled: false });
  await shoot(desktop, 'files-first-page');
  await driver.clickAndWait(page, '#files-next', 'files');
  const last = await desktop.invoke('get_synced_files', { limit: 50, offset: 50, serverId: null });
  assert.equal(last.length, 1);
  const [row] = await driver.readTable(page, 'files-tbody');
  assert.deepEqual(row.slice(0, 5), [last[0].file_name, last[0].server_name, last[0].app_name, 'database', '1000 B']);
  assert.deepEqual(await pager(), { count: '51 total', line: 'Showing 51–51 of 51', prevDisabled: false, nextDisabled: true });
  await driver.clickAndWait(page, '#files-prev', 'files');
  assert.equal((await driver.readTable(page, 'files-tbody')).length, 50);
  assert.equal((await pager()).line, 'Showing 1–50 of 51');
});

test("a file's folder button opens the folder that holds it", async () => {
  const { page } = desktop;
  const files = await desktop.invoke('get_synced_files', { limit: 50, offset: 0, serverId: 1 });
  const markup = files.find((file) => file.file_name === MARKUP_FILE);
  await page.select('#files-server-filter', '1');
  await driver.goToPage(page, 'files');
  const buttons = await page.$$('#files-tbody .folder-btn');
  const rows = await driver.readTable(page, 'files-tbody');
  await buttons[rows.findIndex((row) => row[0] === MARKUP_FILE)].click();
  const [opened] = await opener.next(1);
  assert.equal(opened, path.dirname(markup.local_path));
  assert.ok(fs.statSync(opened).isDirectory(), `${opened} is a folder`);
  assert.ok(opened.startsWith(desktop.paths.syncFolder), opened);
  await page.select('#files-server-filter', '');
});

test('the run with failed downloads opens to show its failures grouped by cause', async () => {
  const { page } = desktop;
  await driver.goToPage(page, 'log');
  const [run] = await desktop.invoke('get_sync_log', { limit: 100 });
  assert.equal(run.errors, 2);
  const [row] = await driver.readTable(page, 'log-tbody');
  assert.deepEqual(row.slice(2), ['51', '49.8 KB', '2 errors', 'Downloaded 51 file(s) (49.8 KB) — 2 error(s)']);

  await page.click('#log-tbody tr.has-failures');
  await page.waitForSelector('#log-tbody .cause-list');
  // Both versions broke off the same way: one cause, counted twice, with one
  // of the two files as its example.
  const lines = await desktop.invoke('get_sync_failures', { logId: run.id });
  assert.equal(lines.length, 2);
  for (const line of lines) assert.match(line, /^\[sync\] Download failed for version 5[23]: /);
  const shown = await page.$$eval('#log-tbody .cause-list li', (items) => items.map((item) => ({
    cause: item.querySelector('.cause-text').textContent,
    facts: item.querySelector('.cause-facts').textContent,
  })));
  assert.equal(shown.length, 1, JSON.stringify(shown));
  assert.equal(shown[0].cause, lines[0].replace(/^\[sync\] Download failed for version \d+: /, '').replace(/\/download\/\d+/, '/download/…'));
  assert.match(shown[0].facts, /^ — 2 versions, for example \S+/);
  await page.evaluate(() => document.activeElement.blur());
  await shoot(desktop, 'log-failures');
  await desktop.resize(960, 640);
  await shoot(desktop, 'log-failures');
  // The chevron that opens the row stays beside its badge.
  const [badge, chevron] = await page.$$eval('#log-tbody tr.has-failures td:nth-child(5) > *',
    (parts) => parts.map((part) => part.getBoundingClientRect().toJSON()));
  assert.ok(chevron.top < badge.bottom && chevron.left >= badge.right, JSON.stringify({ badge, chevron }));

  // Enter on the focused row closes it again.
  await page.focus('#log-tbody tr.has-failures');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => !document.querySelector('#log-tbody .log-failures'));
  assert.equal(await page.$eval('#log-tbody tr.has-failures', (tr) => tr.getAttribute('aria-expanded')), 'false');
});
