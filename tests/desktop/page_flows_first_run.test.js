// The page in the real window against zorvane-devserver, from a first start:
// the setup form, a refused and an accepted sign-in, the dashboard with the
// first sync started at once (a slowed download), Sync Now again, the Sync Log, Settings (refused, saved, Disconnect
// cancelled and confirmed), and screenshots of every screen at the window's
// default and minimum sizes. One start of the program; the tests build on
// each other in order.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startDesktop } = require('./harness');
const driver = require('../page/support/page_driver');
const { shoot, spyOnCommands, recordDialogs, recordingOpener } = require('./support/page_flows');

const SPLASH_MS = 2400;
const EMPTY_PASSWORD_TEXT = 'Please enter your password to re-authenticate and save settings.';
const SAVED_NOTICE = 'Settings saved. Sync agent is connected.';
const DISCONNECT_QUESTION = 'Disconnect from the server? Existing local files will not be deleted.';

let desktop;
let opener;

before(async () => {
  opener = recordingOpener();
  // Four files of 48 to 64 KiB sent at 32 KiB a second: a run downloads for
  // about seven seconds, long enough to see (and shoot) its progress.
  desktop = await startDesktop({
    devserver: ['--seed', '4', '--servers', '2', '--apps', '1', '--days', '1', '--versions-per-day', '2',
      '--min-size', '48K', '--max-size', '64K', '--rate', '32K'],
    env: { PATH: `${opener.folder}:${process.env.PATH}` },
  });
});

after(async () => {
  await desktop?.stop();
  opener?.remove();
});

// The splash, checked to be still there once the screenshot is taken. On a
// machine busy enough that the screenshot outlasts the splash's 2400 ms, the
// page is loaded again (with the program warm) and shot again, a few times.
async function shootSplash() {
  const stillThere = () => desktop.page.evaluate(() => {
    const splash = document.getElementById('splash-screen');
    return Boolean(splash) && !splash.classList.contains('fading');
  });
  for (let attempt = 1; ; attempt++) {
    if (await stillThere()) {
      await shoot(desktop, 'splash');
      if (await stillThere()) return;
    }
    assert.ok(attempt < 4, 'the splash lasted until its screenshot');
    await desktop.page.reload({ waitUntil: 'load' });
  }
}

// An element's text with its runs of white space read as one space.
const shownText = async (page, selector) => (await driver.textOf(page, selector)).replace(/\s+/g, ' ').trim();

// Evaluates one of the page's own formatters (humanBytes, fmtDate, groupCount),
// whose cases the headless page tests cover, on a value from the core.
const format = (name, value) => desktop.page.evaluate((n, v) => window[n](v), name, value);

test('a first start shows the splash, then the setup form with the sync folder prefilled', async () => {
  const { page } = desktop;
  await shootSplash();
  await driver.waitForSetupScreen(page);
  const config = await desktop.invoke('get_app_config');
  assert.equal(config.sync_path, `${desktop.paths.home}/Documents/ZorvaneBackups`);
  assert.deepEqual(await page.evaluate(() => ['s-server-url', 's-username', 's-password', 's-sync-path', 's-interval']
    .map((id) => document.getElementById(id).value)), ['', '', '', config.sync_path, '15']);
});

test("a wrong password shows the server's text unchanged and keeps what was typed", async () => {
  const { page } = desktop;
  await driver.logInThroughSetup(page, { serverUrl: desktop.devserver.url, username: desktop.devserver.user, password: 'not-the-password' });
  assert.equal(await driver.waitForSetupError(page), 'Invalid username or password');
  assert.equal(await page.$eval('#s-username', (input) => input.value), desktop.devserver.user);
  assert.equal(await driver.textOf(page, '#setup-save-btn'), ' Connect & Save');
  await page.evaluate(() => document.activeElement.blur());
  await shoot(desktop, 'setup');
});

test('Connect & Save reaches the dashboard after 2400 ms and starts the first sync at once, its progress in the top bar', async () => {
  const { page } = desktop;
  await page.evaluate(() => {
    document.getElementById('setup-save-btn').addEventListener('click', () => {
      window.__clickedAt = performance.now();
    }, { once: true });
    new MutationObserver((_, observer) => {
      window.__serversFilledAt = performance.now();
      observer.disconnect();
    }).observe(document.getElementById('servers-tbody'), { childList: true });
  });
  await driver.logInThroughSetup(page, { password: desktop.devserver.password });
  await driver.waitForDashboard(page);
  const waited = await page.evaluate(() => window.__serversFilledAt - window.__clickedAt);
  assert.ok(waited >= SPLASH_MS, `the dashboard filled ${waited} ms after the click`);

  // Nobody clicked Sync Now: the page started the run as soon as it showed.
  assert.deepEqual(await page.evaluate(() => ({
    button: document.getElementById('sync-now-btn').textContent,
    disabled: document.getElementById('sync-now-btn').disabled,
    status: document.getElementById('sync-status-text').textContent,
  })), { button: ' Syncing…', disabled: true, status: 'Syncing…' });
  // A report from the run itself, naming the file it downloads.
  await page.waitForFunction(() => /^\d of \d files · /.test(document.getElementById('sync-progress-figures').textContent) &&
    /^Downloading ./.test(document.getElementById('sync-progress-file').textContent) &&
    !document.getElementById('sync-progress').hidden, { timeout: 20000 });
  await shoot(desktop, 'dashboard-first-sync');

  const stats = await desktop.invoke('fetch_stats');
  const servers = await desktop.invoke('fetch_servers');
  const rows = await driver.readTable(page, 'servers-tbody');
  assert.equal(rows.length, 2);
  for (const [i, server] of servers.entries()) {
    assert.deepEqual(rows[i].slice(0, 2), [`${server.name} ${server.hostname}`, server.environment]);
    assert.equal(rows[i][4], await format('humanBytes', server.total_size_bytes));
  }

  await page.waitForFunction(() => !document.getElementById('sync-now-btn').disabled, { timeout: 30000 });
  await driver.waitForPageIdle(page, 'dashboard');
  assert.deepEqual(await page.evaluate(() => ({
    button: document.getElementById('sync-now-btn').textContent,
    progressShown: !document.getElementById('sync-progress').hidden,
    led: document.getElementById('sync-led').className,
    status: document.getElementById('sync-status-text').textContent,
  })), { button: ' Sync Now', progressShown: false, led: 'sync-led', status: 'Last sync: just now' });
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.stat-card')].map((card) => [
    card.querySelector('.stat-label').textContent, card.querySelector('.stat-value').textContent])), [
    ['Local Backups', '4'],
    ['Local Storage Used', await format('humanBytes', (await desktop.invoke('get_disk_usage')).local_bytes)],
    ['Server Total Backups', await format('groupCount', stats.total_backups)],
    ['Online Agents', String(stats.online_agents)],
  ]);

  const files = await desktop.invoke('get_synced_files', { limit: 10, offset: 0, serverId: null });
  assert.equal(files.length, 4);
  const expected = [];
  for (const file of files) {
    expected.push([file.file_name, file.server_name, file.app_name, await format('humanBytes', file.file_size),
      await format('fmtDate', file.synced_at)]);
  }
  assert.deepEqual(await driver.readTable(page, 'recent-tbody'), expected);
  // Only the background loop keeps a run's message for the banner.
  const status = await desktop.invoke('get_sync_status');
  assert.equal(status.last_message, null);
  assert.equal(await driver.textOf(page, '#last-sync-banner'), `Last sync: ${await format('fmtDate', status.last_sync_time)}`);
  await shoot(desktop, 'dashboard');
});

test('Sync Now runs again and finds nothing new', async () => {
  const { page } = desktop;
  // A run that finds nothing new can end before the next look at the page, so
  // the state the click brings is taken the moment the button is disabled.
  await page.evaluate(() => {
    const button = document.getElementById('sync-now-btn');
    window.stateWhenSyncStarted = null;
    const observer = new MutationObserver(() => {
      if (!button.disabled || window.stateWhenSyncStarted) return;
      window.stateWhenSyncStarted = {
        disabled: true,
        led: document.getElementById('sync-led').className,
        status: document.getElementById('sync-status-text').textContent,
      };
      observer.disconnect();
    });
    observer.observe(button, { attributes: true, childList: true });
  });
  await page.click('#sync-now-btn');
  await page.waitForFunction(() => window.stateWhenSyncStarted !== null, { timeout: 10000 });
  assert.deepEqual(await page.evaluate(() => window.stateWhenSyncStarted),
    { disabled: true, led: 'sync-led', status: 'Syncing…' });
  await page.waitForFunction(() => !document.getElementById('sync-now-btn').disabled, { timeout: 30000 });
  await driver.waitForPageIdle(page, 'dashboard');
  const [run] = await desktop.invoke('get_sync_log', { limit: 1 });
  assert.equal(run.files_downloaded, 0);
  assert.equal(run.errors, 0);
  assert.equal(await driver.textOf(page, '#stat-local-files'), '4');
});

test('Open Folder opens the sync folder', async () => {
  await desktop.page.click('#open-folder-btn');
  assert.deepEqual(await opener.next(1), [`${desktop.paths.home}/Documents/ZorvaneBackups`]);
});

test('Local Files and the Sync Log show what the run stored', async () => {
  const { page } = desktop;
  await driver.goToPage(page, 'files');
  assert.equal((await driver.readTable(page, 'files-tbody')).length, 4);
  assert.equal(await driver.textOf(page, '#files-page-info'), 'Showing 1–4 of 4');
  await shoot(desktop, 'files');

  await driver.goToPage(page, 'log');
  const runs = await desktop.invoke('get_sync_log', { limit: 10 });
  const logRows = [];
  for (const run of runs) {
    logRows.push([await format('fmtDate', run.started_at), await format('fmtDate', run.finished_at),
      String(run.files_downloaded), await format('humanBytes', run.bytes_downloaded), '0', run.message]);
  }
  assert.deepEqual(runs.map((run) => run.files_downloaded), [0, 4]);
  assert.deepEqual(await driver.readTable(page, 'log-tbody'), logRows);
  await shoot(desktop, 'log');
});

test('Settings loads the connection, the folder and the figures', async () => {
  const { page } = desktop;
  await driver.goToPage(page, 'settings');
  const config = await desktop.invoke('get_app_config');
  assert.deepEqual(await page.evaluate(() => ['cfg-server-url', 'cfg-username', 'cfg-password', 'cfg-sync-path', 'cfg-interval']
    .map((id) => document.getElementById(id).value)), [desktop.devserver.url, desktop.devserver.user, '', config.sync_path, '15']);
  assert.equal(await shownText(page, '#settings-connected-banner'),
    `Connected as ${desktop.devserver.user} — token valid until ${await format('fmtDate', config.token_expires_at)}`);
  assert.deepEqual(await page.evaluate(() => ['info-sync-path', 'info-files', 'info-last-sync']
    .map((id) => document.getElementById(id).textContent)),
  [config.sync_path, '4', await format('fmtDate', config.last_sync_time)]);
  await shoot(desktop, 'settings');
});

test('at the smallest window every page still fits', async () => {
  await desktop.resize(960, 640);
  for (const name of ['dashboard', 'files', 'log', 'settings']) {
    await driver.goToPage(desktop.page, name);
    await shoot(desktop, name);
  }
});

test('Save refuses an empty password with its sentence and sends nothing', async () => {
  const { page } = desktop;
  const commands = await spyOnCommands(page);
  await page.click('#settings-save-btn');
  assert.equal(await driver.textOf(page, '#settings-error'), EMPTY_PASSWORD_TEXT);
  assert.equal(await driver.isShown(page, '#settings-error'), true);
  assert.deepEqual(await commands.names(), []);
  await page.evaluate(() => document.activeElement.blur());
  await shoot(desktop, 'settings-refused');
});

test('Save signs in again with the changes and says so in a native message box', async () => {
  const { page } = desktop;
  const dialogs = await recordDialogs(page);
  await driver.typeInto(page, '#cfg-interval', '30');
  await driver.typeInto(page, '#cfg-password', desktop.devserver.password);
  await page.click('#settings-save-btn');
  await desktop.messageBox();
  assert.deepEqual(await dialogs(), [{ alert: SAVED_NOTICE }]);
  assert.equal(await driver.isShown(page, '#settings-error'), false);
  assert.equal(await page.$eval('#cfg-password', (input) => input.value), '');
  await desktop.answerMessageBox('Return');
  await desktop.noMessageBox();
  const config = await desktop.invoke('get_app_config');
  assert.equal(config.interval_minutes, 30);
  assert.equal(config.is_authenticated, true);
});

test('Disconnect answered with Cancel changes nothing', async () => {
  const { page } = desktop;
  const dialogs = await recordDialogs(page);
  const commands = await spyOnCommands(page);
  await page.click('#settings-disconnect-btn');
  await desktop.answerMessageBox('Escape');
  await desktop.noMessageBox();
  assert.deepEqual(await dialogs(), [{ confirm: DISCONNECT_QUESTION }]);
  // The page is the same page (a reload would have dropped the spies).
  assert.deepEqual(await commands.names(), []);
  assert.equal(await driver.isShown(page, '#page-settings'), true);
  assert.equal((await desktop.invoke('get_app_config')).is_authenticated, true);
});

test('Disconnect confirmed starts the page again at the splash and ends at the setup form', async () => {
  const { page } = desktop;
  await page.click('#settings-disconnect-btn');
  const reloaded = page.waitForNavigation({ waitUntil: 'load' });
  await desktop.answerMessageBox('Return');
  await reloaded;
  await shootSplash();
  await driver.waitForSetupScreen(page);
  const config = await desktop.invoke('get_app_config');
  assert.equal(config.is_authenticated, false);
  assert.equal(await page.$eval('#s-sync-path', (input) => input.value), config.sync_path);
  await page.evaluate(() => document.activeElement.blur());
  await shoot(desktop, 'setup');
  // The downloaded files stay.
  assert.equal((await desktop.invoke('get_disk_usage')).local_files, 4);
});
