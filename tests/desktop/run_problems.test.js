// Failures the window makes visible, in the real window against zorvane-devserver:
// a sync folder that cannot be created (the launch run and the loop's runs
// fail, the tray's status line counts the problems, one notification,
// the dashboard's problem banner and its action, then one notification when
// they recover), a saved interval that restarts the loop's wait at once, and a
// token the server refuses (Sync Now, the banner's Sign in again, Settings'
// expired banner). Screenshots of each state at 1320 × 820 and 960 × 640.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startDesktop, waitFor } = require('./harness');
const driver = require('../page/support/page_driver');
const { shoot } = require('./support/page_flows');

const SMALL_DATA = ['--seed', '4', '--servers', '1', '--apps', '1', '--days', '1', '--versions-per-day', '3', '--until', 'today',
  '--min-size', '1K', '--max-size', '2K'];
const FAILING = 'Syncing is failing';
const RECOVERED = 'Syncing works again';

// The banner as a person reads it: its headline, each cause with its facts and
// hint, and the labels of its buttons.
function readBanner(page) {
  return page.evaluate(() => {
    const banner = document.getElementById('run-problem-banner');
    if (banner.hidden) return null;
    return {
      head: banner.querySelector('.problem-head strong').textContent,
      causes: [...banner.querySelectorAll('.cause')].map((cause) => ({
        text: cause.querySelector('.cause-text').textContent,
        facts: cause.querySelector('.cause-facts')?.textContent ?? '',
        hint: cause.querySelector('.cause-hint')?.textContent ?? '',
      })),
      actions: [...banner.querySelectorAll('.problem-actions button')].map((button) => button.textContent.trim()),
    };
  });
}

// The tray menu's greyed status line.
async function statusLine(desktop) {
  return (await desktop.tray.ask('menu'))[1].label;
}

function notifications(desktop, summary) {
  return desktop.tray.lines.filter((line) => line.notification?.summary === summary);
}

test('a folder that cannot be created: banner, action and one notification each way; a new interval applies at once', async () => {
  // The sync folder lies below a plain file, so it can never be made (also as
  // root). It is so from the start: the run the page starts at launch (the
  // agent never ran) fails too.
  const blockRoot = fs.mkdtempSync(path.join(os.tmpdir(), 'zorvane-blocked-'));
  const blocker = path.join(blockRoot, 'not-a-folder');
  fs.writeFileSync(blocker, 'a file where the sync folder should begin');
  const blockedFolder = path.join(blocker, 'sync');
  const desktop = await startDesktop({ tray: true, devserver: SMALL_DATA, config: { intervalMinutes: 15, syncPath: blockedFolder } });
  try {
    const { page } = desktop;
    await desktop.tray.next((m) => m.registered);
    await page.waitForFunction(() => document.getElementById('splash-screen') === null && !document.getElementById('page-dashboard').hidden,
      { timeout: 30000 });
    // The launch run's failures, in the tray's status line.
    await waitFor(async () => (await statusLine(desktop)) === 'Sync Agent — 3 problems', { what: 'the status line to tell 3 problems' });

    // Fifteen minutes: the loop waits, and the status bar says until when.
    const waiting = await desktop.invoke('get_sync_status');
    assert.match(waiting.next_sync_time, /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
    // The page names the day too when the next run falls on another day
    // (a test started just before midnight).
    await page.waitForFunction((time, dated) => ['Next sync at ' + time, 'Next sync at ' + dated]
      .includes(document.getElementById('sync-next-text').textContent),
    {}, waiting.next_sync_time.substring(11, 16), waiting.next_sync_time.substring(0, 16));

    // A new interval (and the blocked folder) saved: the loop drops its
    // fifteen-minute wait and runs after the new one, a second.
    const completed = await desktop.collect('sync-completed');
    await desktop.invoke('save_app_config', {
      serverUrl: desktop.devserver.url, username: desktop.devserver.user, password: desktop.devserver.password,
      syncPath: blockedFolder, intervalMinutes: 0,
    });
    const failed = await completed.next((e) => e.payload.errors > 0, 30000);
    assert.equal(failed.payload.errors, 3);

    // One notification for the change to failing, however many runs fail.
    const failing = await desktop.tray.next((m) => m.notification?.summary === FAILING);
    assert.equal(failing.notification.body, failed.payload.message);
    await completed.next((e) => e !== failed && e.payload.errors > 0, 30000);
    const runsSoFar = (await completed.all()).length;
    await waitFor(async () => (await completed.all()).length >= runsSoFar + 2, { what: 'two more failing runs' });
    assert.equal(notifications(desktop, FAILING).length, 1);

    // The banner: the count, the cause without its version, an example file,
    // the hint, and the folder action first.
    await page.waitForFunction(() => !document.getElementById('run-problem-banner').hidden);
    const banner = await readBanner(page);
    assert.equal(banner.head, '3 versions could not be synced');
    assert.equal(banner.causes.length, 1);
    assert.equal(banner.causes[0].text, `Cannot create dir: ${blockedFolder}: Not a directory`);
    assert.match(banner.causes[0].facts, /^ — 3 versions, for example \S+/);
    assert.match(banner.causes[0].hint, /^The sync folder cannot be created or written\./);
    assert.deepEqual(banner.actions, ['Choose another folder', 'Show details', 'Retry now']);
    // Above the cards.
    assert.ok(await page.evaluate(() => document.getElementById('run-problem-banner').getBoundingClientRect().bottom
      <= document.querySelector('.stat-cards').getBoundingClientRect().top));
    await shoot(desktop, 'problem-banner-folder');
    await desktop.resize(960, 640);
    await shoot(desktop, 'problem-banner-folder');

    // Show details opens the run in the Sync Log, grouped the same way.
    await page.click('#problem-details-btn');
    await page.waitForSelector('#log-tbody .cause-list');
    assert.equal(await page.$eval('#log-tbody .log-failures .cause-text', (cause) => cause.textContent), `Cannot create dir: ${blockedFolder}: Not a directory`);
    // Every file the run could not sync, with where it belongs.
    await page.waitForSelector('#log-tbody .failed-files-table');
    const failedFiles = await page.$$eval('#log-tbody .failed-files-table tbody tr', (rows) => rows.map((row) => [...row.cells].map((cell) => cell.textContent)));
    assert.equal(failedFiles.length, 3);
    for (const [file, server, app, folder, error] of failedFiles) {
      assert.ok(file !== '' && server !== '' && app !== '', file);
      assert.ok(folder.startsWith(`${blockedFolder}/${server}/`), folder);
      assert.equal(error, `Cannot create dir: ${blockedFolder}: Not a directory`);
    }
    await shoot(desktop, 'problem-log-details');
    await desktop.resize(1320, 820);
    await shoot(desktop, 'problem-log-details');

    // Choose another folder: Settings, with the folder field ready to change.
    await driver.goToPage(page, 'dashboard');
    await page.waitForSelector('#problem-folder-btn');
    await page.click('#problem-folder-btn');
    await page.waitForFunction(() => !document.getElementById('page-settings').hidden && document.activeElement?.id === 'cfg-sync-path');
    assert.equal(await page.$eval('#cfg-sync-path', (input) => input.value), blockedFolder);
    assert.match(await page.$eval('#info-last-attempt', (cell) => cell.textContent), / — Downloaded 0 file\(s\) \(0 B\) — 3 error\(s\)$/);
    assert.equal(await page.$eval('#info-last-success', (cell) => cell.textContent), 'Never');

    // The folder can be made again: one notification of the recovery, and the
    // banner goes with the next clean run.
    await driver.goToPage(page, 'dashboard');
    fs.rmSync(blocker);
    const recovered = await desktop.tray.next((m) => m.notification?.summary === RECOVERED);
    assert.match(recovered.notification.body, /^Downloaded 3 file\(s\) \(.+\) — 0 error\(s\)$/);
    await page.waitForFunction(() => document.getElementById('run-problem-banner').hidden);
    const clean = (await completed.all()).length;
    await waitFor(async () => (await completed.all()).length >= clean + 2, { what: 'two more clean runs' });
    assert.equal(notifications(desktop, RECOVERED).length, 1);
    assert.equal(notifications(desktop, FAILING).length, 1);
    await shoot(desktop, 'problem-recovered');
    await desktop.resize(960, 640);
    await shoot(desktop, 'problem-recovered');
    await waitFor(async () => (await statusLine(desktop)) === 'Sync Agent — Idle', { what: 'the status line to say Idle' });
  } finally {
    await desktop.stop();
    fs.rmSync(blockRoot, { recursive: true, force: true });
  }
});

test('a refused token: Sync Now shows the banner, Sign in again opens Settings with the sign-in expired', async () => {
  // Tokens live two seconds: the stored one is refused by the time the page asks.
  const desktop = await startDesktop({ devserver: [...SMALL_DATA, '--token-lifetime', '2'], config: { intervalMinutes: 15 } });
  try {
    const { page } = desktop;
    await page.waitForFunction(() => document.getElementById('splash-screen') === null && !document.getElementById('page-dashboard').hidden,
      { timeout: 30000 });
    await waitFor(async () => {
      try {
        await desktop.invoke('fetch_stats');
        return false;
      } catch (error) {
        return /Invalid or expired token/.test(String(error?.message ?? error));
      }
    }, { what: 'the token to expire' });

    // The run the page started at launch (the agent never ran) has ended.
    await page.waitForFunction(() => !document.getElementById('sync-now-btn').disabled, { timeout: 30000 });
    await page.click('#sync-now-btn');
    await page.waitForFunction(() => !document.getElementById('run-problem-banner').hidden, { timeout: 30000 });
    const banner = await readBanner(page);
    assert.equal(banner.head, 'The last sync failed');
    assert.deepEqual(banner.causes.map((cause) => cause.text), ['Failed to fetch servers: Invalid or expired token']);
    assert.match(banner.causes[0].hint, /^The server refused the sign-in or it has expired\./);
    assert.deepEqual(banner.actions, ['Sign in again', 'Show details', 'Retry now']);
    assert.equal(await driver.textOf(page, '#sync-status-text'), 'Last sync: just now');
    await page.evaluate(() => document.activeElement.blur());
    await shoot(desktop, 'problem-banner-token');
    await desktop.resize(960, 640);
    await shoot(desktop, 'problem-banner-token');

    await page.click('#problem-sign-in-btn');
    await page.waitForFunction(() => document.activeElement?.id === 'cfg-password'
      && !document.getElementById('settings-expired-banner').hidden);
    assert.equal(await page.$eval('#settings-connected-banner', (banner) => banner.hidden), true);
    assert.equal(await page.$eval('#settings-expired-banner', (banner) => banner.textContent.trim()),
      'Sign-in expired — enter your password and save to sign in again');
    await shoot(desktop, 'settings-sign-in-expired');
    await desktop.resize(1320, 820);
    await shoot(desktop, 'settings-sign-in-expired');

    // A wrong address typed into Settings: the exact error, and under it how to mend it.
    await page.$eval('#cfg-server-url', (input) => { input.value = 'backup.example.invalid'; });
    await page.type('#cfg-password', desktop.devserver.password);
    await page.click('#settings-save-btn');
    await page.waitForFunction(() => !document.getElementById('settings-error-hint').hidden, { timeout: 30000 });
    assert.match(await driver.textOf(page, '#settings-error'), /^Error: /);
    assert.match(await driver.textOf(page, '#settings-error-hint'), /^Begin the server address with http:\/\/ or https:\/\//);
    await shoot(desktop, 'settings-error-hint');
    await desktop.resize(960, 640);
    await shoot(desktop, 'settings-error-hint');
  } finally {
    await desktop.stop();
  }
});
