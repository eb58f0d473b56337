// Start-up: the splash and its timing, the choice between the setup screen and
// the dashboard, and the setup form.
'use strict';
const assert = require('node:assert/strict');
const { describe, test } = require('node:test');
const { usePageHarness } = require('./support/harness');
const { standIn } = require('./support/stand_in_core');
const driver = require('./support/page_driver');
const { connectedAnswers, connectedConfig, freshConfig, servers, status } = require('./support/fixtures');

// Records, in page time, the splash's status lines, when its fade is seen to
// start and when it is seen removed.
const SPLASH_MS = 2400;
const REMOVE_MS = 650;
// Page timers may fire a hair early against performance.now().
const TIMER_SLACK_MS = 20;

function watchSplash() {
  const seen = { texts: [], fadeAt: null, fade: null, removedAt: null };
  window.__splash = seen;
  new MutationObserver(() => {
    const splash = document.getElementById('splash-screen');
    const status = document.getElementById('splash-status');
    if (status && status.textContent !== seen.texts[seen.texts.length - 1]) seen.texts.push(status.textContent);
    if (splash && splash.classList.contains('fading') && seen.fadeAt === null) {
      seen.fadeAt = performance.now();
      seen.fade = getComputedStyle(splash).transitionDuration;
    }
    if (!splash && seen.fadeAt !== null && seen.removedAt === null) seen.removedAt = performance.now();
  }).observe(document, { attributes: true, childList: true, characterData: true, subtree: true });
}

describe('start-up', () => {
  const harness = usePageHarness();
  const open = (answers) => harness.open({ answers, beforeLoad: watchSplash, waitUntil: 'domcontentloaded', splashMs: null });
  const splashTimes = (page) => page.evaluate(() => window.__splash);
  const firstCallAt = async (page, name, nth = 0) => (await standIn.callsOf(page, name))[nth].at;

  test('not configured: the setup screen after at least 2400 ms, the folder prefilled, nothing else asked', async () => {
    const page = await open({ get_app_config: { ok: freshConfig } });
    assert.equal(await driver.waitForStartup(page), 'setup');
    const splash = await splashTimes(page);
    const initAt = await firstCallAt(page, 'get_app_config');
    // Mutations are seen at the end of the work that made them, so the times
    // seen are late, never early: lower bounds are what they can tell.
    assert.ok(splash.fadeAt - initAt >= SPLASH_MS - TIMER_SLACK_MS, `faded after ${splash.fadeAt - initAt} ms`);
    assert.ok(splash.removedAt - initAt >= SPLASH_MS + REMOVE_MS - TIMER_SLACK_MS, `removed after ${splash.removedAt - initAt} ms`);
    assert.equal(splash.fade, '0.6s');
    assert.deepEqual(splash.texts, ['Initialising…', 'Loading configuration…']);
    assert.deepEqual(await standIn.callNames(page), ['get_app_config']);
    assert.equal(await page.$eval('#s-sync-path', (input) => input.value), freshConfig.sync_path);
    assert.equal(await page.$eval('#s-interval', (input) => input.value), '15');
    assert.equal(await driver.textOf(page, '#sync-status-text'), 'Idle');
    assert.equal(await page.$eval('#sync-led', (led) => led.className), 'sync-led idle');
    assert.equal(await page.evaluate(() => document.activeElement.id), 's-server-url');
  });

  test('a server URL without a sign-in (after Disconnect) shows the setup screen filled with what was kept, the password focused', async () => {
    const config = { ...connectedConfig, is_authenticated: false, sync_path: '/srv/backups' };
    const page = await open({ get_app_config: { ok: config } });
    assert.equal(await driver.waitForStartup(page), 'setup');
    assert.deepEqual(await page.evaluate(() => ['s-server-url', 's-username', 's-password', 's-sync-path']
      .map((id) => document.getElementById(id).value)), [config.server_url, config.username, '', '/srv/backups']);
    assert.equal(await page.evaluate(() => document.activeElement.id), 's-password');
  });

  const problemShown = (page) => page.evaluate(() => ({
    text: document.getElementById('setup-error').hidden ? null : document.getElementById('setup-error').textContent,
    marked: [...document.querySelectorAll('[aria-invalid="true"]')].map((field) => field.id),
    focused: document.activeElement.id,
  }));
  const filled = { serverUrl: 'https://backup.example.com/zorvane_solution/server/public', username: 'demo', password: 'pw', syncPath: '/srv/backups' };
  const formCases = [
    { name: 'an empty address', fields: { ...filled, serverUrl: '   ' }, text: 'Enter the address of your backup server.', field: 's-server-url' },
    { name: 'an empty user name', fields: { ...filled, username: '' }, text: 'Enter your user name.', field: 's-username' },
    { name: 'an empty password', fields: { ...filled, password: '' }, text: 'Enter your password.', field: 's-password' },
    { name: 'an empty folder', fields: { ...filled, syncPath: ' ' }, text: 'Choose a folder on this machine for the backups.', field: 's-sync-path' },
    { name: 'an address without a scheme', fields: { ...filled, serverUrl: 'backup.example.com/zorvane_solution/server/public' },
      text: 'The server address must begin with https:// or http://. Use https://backup.example.com', field: 's-server-url' },
  ];
  for (const { name, fields, text, field } of formCases) {
    test(`setup catches ${name} before sending anything, and marks and focuses the field`, async () => {
      const page = await open({ get_app_config: { ok: { ...freshConfig, sync_path: '' } } });
      await driver.logInThroughSetup(page, fields);
      assert.deepEqual(await problemShown(page), { text, marked: [field], focused: field });
      assert.deepEqual(await standIn.callNames(page), ['get_app_config']);
    });
  }

  test('"Use https://{host}" puts the scheme before the address; Connect & Save then sends it', async () => {
    const page = await open({ ...connectedAnswers(), get_app_config: { sequence: [{ ok: freshConfig }, { ok: connectedConfig }] } });
    await driver.logInThroughSetup(page, { ...filled, serverUrl: 'backup.example.com/zorvane_solution/server/public' });
    await page.click('#setup-error .setup-fix');
    assert.equal(await page.$eval('#s-server-url', (input) => input.value), filled.serverUrl);
    assert.deepEqual(await problemShown(page), { text: null, marked: [], focused: 's-server-url' });
    await page.click('#setup-save-btn');
    await driver.waitForDashboard(page);
    assert.equal((await standIn.callsOf(page, 'save_app_config'))[0].args.serverUrl, filled.serverUrl);
  });

  test('a sign-in shows how long it waits and gives up after 30 s with a clear text; its late answer changes nothing', async () => {
    const page = await open({ get_app_config: { ok: freshConfig }, save_app_config: { hold: true } });
    await driver.logInThroughSetup(page, filled);
    await page.waitForFunction(() => document.getElementById('setup-save-btn').textContent === 'Connecting… 1 s');
    assert.equal(await driver.waitForSetupError(page, { timeout: 40000 }),
      'The server did not answer within 30 seconds. Check the address and that the server is running, then try again.');
    assert.deepEqual(await problemShown(page), {
      text: 'The server did not answer within 30 seconds. Check the address and that the server is running, then try again.',
      marked: ['s-server-url'], focused: 's-server-url',
    });
    await standIn.release(page, 'save_app_config', { ok: connectedConfig });
    await driver.nextTurn(page);
    assert.equal(await driver.isShown(page, '#setup-screen'), true);
    assert.deepEqual((await standIn.callNames(page)).filter((name) => name === 'get_app_config').length, 1);
  });

  test('connected: splash lines in order, server filter filled, status from the last sync, then the dashboard', async () => {
    const page = await open(connectedAnswers());
    assert.equal(await driver.waitForStartup(page), 'dashboard');
    await driver.waitForDashboard(page);
    const splash = await splashTimes(page);
    assert.deepEqual(splash.texts, ['Initialising…', 'Loading configuration…', 'Connecting to server…', 'Ready']);
    const initAt = await firstCallAt(page, 'get_app_config');
    assert.ok(splash.fadeAt - initAt > SPLASH_MS - TIMER_SLACK_MS);
    assert.ok(await firstCallAt(page, 'get_disk_usage') - initAt > SPLASH_MS - TIMER_SLACK_MS, 'the dashboard loads after the splash time');
    assert.deepEqual((await standIn.callNames(page)).slice(0, 4), ['get_app_config', 'get_local_servers', 'fetch_servers', 'get_sync_status']);
    const options = await page.$$eval('#files-server-filter option', (all) => all.map((o) => [o.value, o.textContent]));
    assert.deepEqual(options, [['', 'All Servers'], ...servers.map((s) => [String(s.id), s.name])]);
    assert.equal(await driver.textOf(page, '#sync-status-text'), 'Last: 2024-05-01 13:45');
    assert.equal(await page.$eval('#sync-led', (led) => led.className), 'sync-led idle');
    assert.equal(await page.$eval('#splash-screen', () => 1).catch(() => 0), 0, 'the splash is removed');
  });

  test('an unreachable server at start-up still reaches the dashboard, with only "All Servers"', async () => {
    const page = await open(connectedAnswers({ fetch_servers: { err: 'Network error: Connection refused' } }));
    assert.equal(await driver.waitForStartup(page), 'dashboard');
    await driver.waitForDashboard(page);
    assert.deepEqual(await page.$$eval('#files-server-filter option', (all) => all.map((o) => o.textContent)), ['All Servers']);
    assert.deepEqual(await driver.readTable(page, 'servers-tbody'), [['Network error: Connection refused']]);
  });

  for (const failing of ['get_app_config', 'get_sync_status']) {
    test(`a failing ${failing} at start-up shows the setup screen`, async () => {
      const page = await open(connectedAnswers({ [failing]: { err: 'DB error: unable to open database file' } }));
      assert.equal(await driver.waitForStartup(page), 'setup');
      assert.equal(await driver.isShown(page, '#setup-error'), false);
    });
  }

  test('Connecting… offers Cancel, which gives the form back at once; the late answer then changes nothing', async () => {
    const page = await open({ get_app_config: { ok: freshConfig }, save_app_config: { hold: true } });
    await driver.logInThroughSetup(page, { serverUrl: 'http://10.255.255.1/zorvane_solution/server/public', username: 'demo', password: 'pw' });
    assert.equal(await driver.isShown(page, '#setup-cancel-btn'), true);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'setup-cancel-btn');
    await page.click('#setup-cancel-btn');
    assert.deepEqual(await page.$eval('#setup-save-btn', (b) => [b.disabled, b.textContent]), [false, ' Connect & Save']);
    assert.equal(await driver.isShown(page, '#setup-cancel-btn'), false);
    assert.equal(await page.$eval('#s-username', (input) => input.value), 'demo');
    // The answer that comes after Cancel neither leaves the form nor shows an
    // error, once the page has taken it in.
    await standIn.release(page, 'save_app_config', { err: 'Network error: timed out' });
    await driver.nextTurn(page);
    assert.equal(await driver.isShown(page, '#setup-error'), false);
    assert.equal(await driver.isShown(page, '#setup-screen'), true);
    assert.deepEqual((await standIn.callNames(page)).filter((name) => name === 'get_app_config').length, 1);
  });

  test('a server that never answers holds neither the splash nor the dashboard\'s local parts', async () => {
    const page = await open(connectedAnswers({ fetch_servers: { hold: true }, fetch_stats: { hold: true } }));
    assert.equal(await driver.waitForStartup(page), 'dashboard');
    await page.waitForFunction(() => document.querySelectorAll('#recent-tbody tr').length === 10);
    assert.deepEqual(await page.evaluate(() => [
      document.getElementById('stat-local-files').textContent,
      document.getElementById('stat-server-backups').textContent,
      document.querySelector('#servers-tbody td').textContent,
    ]), ['51', '—', 'Loading…']);
    await standIn.release(page, 'fetch_stats', { err: 'Network error: timed out' });
    await page.waitForFunction(() => document.getElementById('stat-server-backups').textContent === 'N/A');
  });

  test('a wrong password shows the server\'s text unchanged and keeps what was typed', async () => {
    const refusal = 'Invalid username or password — "demo" <locked?>';
    const page = await open({ get_app_config: { ok: freshConfig }, save_app_config: { hold: true } });
    await driver.logInThroughSetup(page, { serverUrl: '  http://127.0.0.1:9/zorvane_solution/server/public/ ', username: 'demo', password: 'wrong', intervalMinutes: '' });
    assert.equal(await page.$eval('#setup-save-btn', (b) => [b.disabled, b.textContent].join('|')), 'true|Connecting…');
    await standIn.release(page, 'save_app_config', { err: refusal });
    assert.equal(await driver.waitForSetupError(page), refusal);
    assert.deepEqual(await page.$eval('#setup-save-btn', (b) => [b.disabled, b.textContent, b.querySelector('i.fa-plug') !== null]),
      [false, ' Connect & Save', true]);
    const [save] = await standIn.callsOf(page, 'save_app_config');
    assert.deepEqual(save.args, {
      serverUrl: '  http://127.0.0.1:9/zorvane_solution/server/public/ ',
      username: 'demo',
      password: 'wrong',
      syncPath: freshConfig.sync_path,
      intervalMinutes: 15,
    });
    assert.equal(await page.$eval('#s-password', (input) => input.value), 'wrong');
    assert.equal(await driver.isShown(page, '#setup-screen'), true);
    // The refusal is about the password: that field is marked and has the focus.
    assert.deepEqual(await page.evaluate(() => [[...document.querySelectorAll('[aria-invalid="true"]')].map((f) => f.id), document.activeElement.id]),
      [['s-password'], 's-password']);
  });

  test('Connect & Save reaches the dashboard 2400 ms after the second start, without a splash', async () => {
    const page = await open({
      ...connectedAnswers(),
      get_app_config: { sequence: [{ ok: freshConfig }, { ok: connectedConfig }] },
    });
    await driver.logInThroughSetup(page, { serverUrl: 'http://127.0.0.1:8080/zorvane_solution/server/public', username: 'demo', password: 'demo-password', syncPath: '/home/demo/Backups', intervalMinutes: '30' });
    await driver.waitForDashboard(page);
    const [save] = await standIn.callsOf(page, 'save_app_config');
    assert.equal(save.args.intervalMinutes, 30);
    assert.equal(save.args.syncPath, '/home/demo/Backups');
    const secondInitAt = await firstCallAt(page, 'get_app_config', 1);
    assert.ok(await firstCallAt(page, 'get_disk_usage') - secondInitAt > SPLASH_MS - TIMER_SLACK_MS);
    const names = await standIn.callNames(page);
    assert.deepEqual(names.slice(0, 7), ['get_app_config', 'check_sync_folder', 'save_app_config', 'get_app_config', 'get_local_servers', 'fetch_servers', 'get_sync_status']);
    // The dashboard asks for its local and its server parts side by side, and
    // the first sync starts at once, as Sync Now does (then the dashboard again).
    assert.deepEqual([...new Set(names.slice(7))].sort(), ['fetch_servers', 'fetch_stats', 'get_backup_feeds', 'get_disk_usage', 'get_sync_log', 'get_sync_problems', 'get_sync_status', 'get_synced_files', 'trigger_sync']);
    assert.deepEqual((await standIn.callsOf(page, 'trigger_sync')).map((call) => call.args), [{}]);
    assert.equal(await driver.isShown(page, '#setup-screen'), false);
  });

  for (const due of [true, false]) {
    test(`at launch a run starts ${due ? 'when the core says one is due' : 'only when one is due'}`, async () => {
      const page = await open(connectedAnswers({ get_sync_status: { ok: { ...status, sync_due: due } } }));
      await driver.waitForDashboard(page);
      await driver.waitForPageIdle(page, 'dashboard');
      const runs = (await standIn.callsOf(page, 'trigger_sync')).length;
      assert.equal(runs, due ? 1 : 0);
    });
  }

  test('a second start-up replaces the server filter\'s choices instead of adding them again', async () => {
    const page = await open({
      ...connectedAnswers(),
      get_sync_status: { sequence: [{ err: 'DB error: disk I/O error' }, { ok: { last_sync_time: null, last_message: null } }] },
    });
    await driver.logInThroughSetup(page, { serverUrl: 'http://127.0.0.1:8080', username: 'demo', password: 'demo-password', syncPath: '/srv/backups' });
    await driver.waitForDashboard(page);
    assert.equal(await page.$eval('#files-server-filter', (select) => select.options.length), 1 + servers.length);
  });
});
