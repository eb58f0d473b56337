// Settings: loading the form, saving (with its refusals) and disconnecting.
'use strict';
const assert = require('node:assert/strict');
const { describe, test } = require('node:test');
const { usePageHarness } = require('./support/harness');
const { standIn } = require('./support/stand_in_core');
const driver = require('./support/page_driver');
const fixtures = require('./support/fixtures');

const EMPTY_PASSWORD = 'Please enter your password to re-authenticate and save settings.';
const QUESTION = 'Disconnect from the server? Existing local files will not be deleted.';

describe('settings', () => {
  const harness = usePageHarness();

  const settingsPageWith = (overrides = {}, options = {}) =>
    harness.openAt('settings', { answers: fixtures.connectedAnswers(overrides), ...options });
  const form = (page) => page.evaluate(() => ({
    serverUrl: document.getElementById('cfg-server-url').value,
    username: document.getElementById('cfg-username').value,
    password: document.getElementById('cfg-password').value,
    syncPath: document.getElementById('cfg-sync-path').value,
    interval: document.getElementById('cfg-interval').value,
    banner: document.getElementById('settings-connected-banner').hidden ? null : document.getElementById('settings-connected-banner').textContent.replace(/\s+/g, ' ').trim(),
    stats: [...document.querySelectorAll('.info-table td:nth-child(2)')].map((td) => td.textContent),
    error: document.getElementById('settings-error').hidden ? null : document.getElementById('settings-error').textContent,
  }));

  test('loads the connection, the banner and the storage figures, in that order', async () => {
    const page = await settingsPageWith();
    assert.deepEqual(await standIn.callNames(page), ['get_app_config', 'get_disk_usage', 'get_sync_status', 'get_sync_log', 'get_sync_settings']);
    assert.deepEqual(await form(page), {
      serverUrl: fixtures.connectedConfig.server_url,
      username: 'demo',
      password: '',
      syncPath: fixtures.connectedConfig.sync_path,
      interval: '15',
      banner: 'Connected as demo — token valid until 2030-06-01 08:00',
      stats: ['/home/demo/Documents/ZorvaneBackups', '51', '117.74 MB', '2024-05-01 13:45', '2024-05-01 13:45',
        '2024-05-01 13:45 — Downloaded 3 file(s) (5.9 KB) — 0 error(s)'],
      error: null,
    });
    assert.equal(await page.$eval('#settings-username', (b) => b.tagName), 'STRONG');
  });

  test('the health check address is shown, applied when the field is left, and a refusal keeps what was typed', async () => {
    const refusal = 'The health ping address must begin with https:// or http://.';
    const page = await settingsPageWith({
      get_sync_settings: { ok: { ...fixtures.syncSettings, health_ping_url: 'https://hc.example/old' } },
      set_sync_setting: {
        byArg: 'value',
        cases: {
          'ftp://hc.example/x': { err: refusal },
          'https://hc.example/new': { ok: { ...fixtures.syncSettings, health_ping_url: 'https://hc.example/new' } },
        },
        otherwise: { err: 'unexpected value' },
      },
    });
    await page.waitForFunction(() => document.getElementById('cfg-health-ping').value === 'https://hc.example/old');
    const shown = () => page.evaluate(() => {
      const field = document.getElementById('cfg-health-ping');
      const error = document.getElementById('cfg-health-ping-error');
      return {
        value: field.value,
        invalid: field.getAttribute('aria-invalid'),
        error: error.hidden ? null : error.textContent,
        saved: !document.getElementById('cfg-health-ping-saved').hidden,
      };
    });
    const typeAndLeave = async (text) => {
      await page.click('#cfg-health-ping', { clickCount: 3 });
      await page.keyboard.type(text);
      await page.keyboard.press('Tab');
      await page.waitForFunction(() => !document.getElementById('cfg-health-ping-error').hidden ||
        !document.getElementById('cfg-health-ping-saved').hidden);
    };

    await typeAndLeave('ftp://hc.example/x');
    assert.deepEqual(await shown(), { value: 'ftp://hc.example/x', invalid: 'true', error: refusal, saved: false });
    await typeAndLeave('  https://hc.example/new ');
    assert.deepEqual(await shown(), { value: 'https://hc.example/new', invalid: null, error: null, saved: true });
    assert.deepEqual((await standIn.callsOf(page, 'set_sync_setting')).map((call) => call.args), [
      { name: 'health_ping_url', value: 'ftp://hc.example/x' },
      { name: 'health_ping_url', value: 'https://hc.example/new' },
    ]);
  });

  test('no expiry reads "unknown", no last sync reads "Never"', async () => {
    const page = await settingsPageWith({
      get_app_config: { ok: { ...fixtures.connectedConfig, token_expires_at: null } },
      get_sync_status: { ok: { ...fixtures.status, last_sync_time: null } },
    });
    const shown = await form(page);
    assert.equal(shown.banner, 'Connected as demo — token valid until unknown');
    assert.equal(shown.stats[3], 'Never');
  });

  test('a load error ends the load silently and keeps what was filled', async () => {
    const page = await settingsPageWith({ get_disk_usage: { sequence: [fixtures.connectedAnswers().get_disk_usage, { err: 'DB error: x' }] } });
    const shown = await form(page);
    assert.equal(shown.username, 'demo');
    assert.deepEqual(shown.stats, ['/home/demo/Documents/ZorvaneBackups', '51', '117.74 MB', '2024-05-01 13:45', '—', '—']);
    assert.deepEqual(await standIn.callNames(page), ['get_app_config', 'get_disk_usage']);
  });

  test('an empty password is refused with its sentence and nothing is sent', async () => {
    const page = await settingsPageWith();
    await page.click('#settings-save-btn');
    assert.equal((await form(page)).error, EMPTY_PASSWORD);
    assert.deepEqual(await standIn.callNames(page), ['get_app_config', 'get_disk_usage', 'get_sync_status', 'get_sync_log', 'get_sync_settings']);
  });

  test('saving sends the form as typed, empties the password, reloads and tells through alert', async () => {
    const page = await settingsPageWith();
    await driver.typeInto(page, '#cfg-server-url', 'http://backup.example.com/zorvane_solution/server/public/');
    await driver.typeInto(page, '#cfg-username', ' admin ');
    await driver.typeInto(page, '#cfg-password', 'secret');
    await driver.typeInto(page, '#cfg-sync-path', '/srv/zorvane backups');
    await driver.typeInto(page, '#cfg-interval', '');
    await standIn.clearCalls(page);
    await page.click('#settings-save-btn');
    await page.waitForFunction(() => window.__standIn.state.alerts.length > 0);
    assert.deepEqual(await standIn.alerts(page), ['Settings saved. Sync agent is connected.']);
    const calls = await standIn.calls(page);
    // The folder is checked by the core before the sign-in.
    assert.deepEqual(calls[0], { ...calls[0], name: 'check_sync_folder', args: { path: '/srv/zorvane backups' } });
    calls.shift();
    assert.deepEqual(calls[0], { ...calls[0], name: 'save_app_config', args: {
      serverUrl: 'http://backup.example.com/zorvane_solution/server/public/',
      username: ' admin ',
      password: 'secret',
      syncPath: '/srv/zorvane backups',
      intervalMinutes: 15,
      verifyDownloads: true,
      notifySyncChanges: true,
    } });
    assert.equal(calls[1].name, 'get_app_config', 'the settings are loaded again');
    assert.equal((await form(page)).password, '');
  });

  test('the checksum checkbox shows verify_downloads and is sent with the save', async () => {
    const checked = (page) => page.$eval('#cfg-verify-downloads', (box) => box.checked);
    // Saves, waits for the settings to be loaded again, and gives what was sent.
    const savedVerify = async (page) => {
      await standIn.clearCalls(page);
      await driver.typeInto(page, '#cfg-password', 'secret');
      await page.click('#settings-save-btn');
      await page.waitForFunction(() => window.__standIn.state.calls.some((call) => call.name === 'get_sync_status'));
      return (await standIn.callsOf(page, 'save_app_config'))[0].args.verifyDownloads;
    };

    const page = await settingsPageWith({
      get_app_config: { ok: { ...fixtures.connectedConfig, verify_downloads: false } },
    });
    assert.equal(await page.$eval('label:has(#cfg-verify-downloads)', (label) => label.textContent.trim()),
      "Verify downloads against the server's checksums");
    assert.equal(await checked(page), false);
    assert.equal(await savedVerify(page), false);

    await page.click('#cfg-verify-downloads');
    assert.equal(await savedVerify(page), true);
    assert.equal(await checked(page), false, 'the reload shows what the core answers');

    // A core that does not answer the member leaves the box on, its default.
    await standIn.setAnswer(page, 'get_app_config', { ok: { ...fixtures.connectedConfig } });
    await page.evaluate(() => loadSettings());
    assert.equal(await checked(page), true);
  });

  test('a refused save shows "Error: " and the text, keeps the password and sends no notice', async () => {
    const page = await settingsPageWith({ save_app_config: { err: 'Invalid credentials' } });
    await driver.typeInto(page, '#cfg-password', 'wrong');
    await page.click('#settings-save-btn');
    await page.waitForSelector('#settings-error:not([hidden])');
    assert.equal((await form(page)).error, 'Error: Invalid credentials');
    assert.equal((await form(page)).password, 'wrong');
    assert.deepEqual(await standIn.alerts(page), []);
    // The next attempt hides the old error first.
    await driver.typeInto(page, '#cfg-password', '');
    await page.click('#settings-save-btn');
    assert.equal((await form(page)).error, EMPTY_PASSWORD);
  });

  test('Disconnect confirmed: asks, disconnects, and the reloaded page ends at the setup form', async () => {
    const page = await settingsPageWith();
    await standIn.setAnswer(page, 'get_app_config', { ok: { ...fixtures.connectedConfig, is_authenticated: false, token_expires_at: null } });
    await page.click('#settings-disconnect-btn');
    await page.waitForFunction(() => window.__standIn && window.__standIn.state.loads === 2);
    assert.deepEqual(await standIn.confirms(page), [QUESTION]);
    assert.ok((await standIn.callNames(page)).includes('disconnect'));
    assert.equal(await driver.waitForStartup(page), 'setup');
    assert.equal(await page.$eval('#s-sync-path', (input) => input.value), fixtures.connectedConfig.sync_path);
  });

  test('Disconnect cancelled changes nothing; a failing disconnect does not reload', async () => {
    const page = await settingsPageWith({}, { confirmAnswer: false });
    await page.click('#settings-disconnect-btn');
    await page.waitForFunction(() => window.__standIn.state.confirms.length === 1);
    await standIn.setConfirmAnswer(page, true);
    await standIn.setAnswer(page, 'disconnect', { err: 'DB error: unable to open database file' });
    // Every navigation the page asks for (location.reload included) is reported
    // on this session, in order with the answers to later evaluations.
    const session = await page.target().createCDPSession();
    await session.send('Page.enable');
    const navigations = [];
    session.on('Page.frameRequestedNavigation', (event) => navigations.push(event.reason));
    await page.click('#settings-disconnect-btn');
    await page.waitForFunction(() => window.__standIn.state.calls.some((call) => call.name === 'disconnect'));
    // The failure is answered on a zero-delay timer: one more timer turn after
    // it, the page has handled it, and any reload it asked for has been reported.
    await driver.nextTurn(page);
    await session.detach();
    assert.deepEqual(navigations, [], 'no navigation after the failure');
    assert.equal(await standIn.loads(page), 1);
    assert.equal((await standIn.callsOf(page, 'disconnect')).length, 1, 'only the confirmed attempt disconnects');
    assert.equal(await driver.isShown(page, '#page-settings'), true);
    assert.equal((await form(page)).error, null);
    assert.deepEqual(await standIn.alerts(page), []);
  });
});
