// The user's controls in the real window: pausing the background syncing, the
// download speed limit and the checkboxes of Sync Settings (applied at once),
// Browse… with the folder chooser and the folder check, keeping the program in
// the tray when the window is closed, and one program per data folder.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { startDesktop, launchProgram, connectPage, run, program, waitFor, exitWithin } = require('./harness');
const driver = require('../page/support/page_driver');
const { shoot } = require('./support/page_flows');

const APP_ID = 'com.company.zorvane-backup-agent';

let desktop;

before(async () => {
  // The loop makes a pass every second (interval 0), so a pause shows at once.
  desktop = await startDesktop({ tray: true, config: { intervalMinutes: 0 } });
  await desktop.tray.next((m) => m.registered);
  await driver.waitForDashboard(desktop.page);
});

after(async () => {
  await desktop?.stop();
});

const text = (id) => desktop.page.$eval(`#${id}`, (e) => e.textContent.trim());
const logRows = async () => (await desktop.invoke('get_sync_log', { limit: 200 })).length;

async function openSettings() {
  await desktop.page.click('.nav-item[data-page="settings"]');
  await desktop.page.waitForFunction(() => !document.getElementById('page-settings').hidden);
  // The settings are drawn from the core once the page has loaded them.
  await desktop.page.waitForFunction(() => document.getElementById('cfg-server-url').value !== '');
}

test('Pause syncing stops the loop\'s runs, says so in the tray, survives a restart of the page, and Sync Now still runs', async () => {
  const { page } = desktop;
  const completed = await desktop.collect('sync-completed');
  await completed.next(); // the loop runs
  await page.click('#pause-sync-btn');
  await page.waitForFunction(() => document.getElementById('pause-sync-btn').textContent.includes('Resume syncing'));
  assert.equal((await desktop.invoke('get_sync_settings')).sync_paused, true);
  await waitFor(async () => {
    const tooltip = await desktop.tray.ask('tooltip');
    return (tooltip.title || tooltip.text) === 'Syncing is paused';
  }, { what: 'the paused tooltip' });

  // Two passes of the loop that make no run: no sync-completed and no new row.
  const paused = await desktop.collect('sync-paused');
  const completedBefore = (await completed.all()).length;
  const rowsBefore = await logRows();
  await paused.next();
  await waitFor(async () => (await paused.all()).length >= 2, { what: 'a second paused pass' });
  // A run that had begun before the pause may still have ended in between.
  assert.ok((await completed.all()).length <= completedBefore + 1);
  const rowsWhilePaused = await logRows();
  assert.ok(rowsWhilePaused <= rowsBefore + 1);
  await waitFor(async () => (await paused.all()).length >= 4, { what: 'two more paused passes' });
  assert.equal(await logRows(), rowsWhilePaused, 'no run while paused');
  await shoot(desktop, 'controls-paused');

  // Remembered: the page started again shows it paused.
  await page.reload();
  await driver.waitForDashboard(page);
  await page.waitForFunction(() => document.getElementById('pause-sync-btn').getAttribute('aria-pressed') === 'true');

  // Sync Now runs on demand.
  await page.click('#sync-now-btn');
  await waitFor(async () => (await logRows()) === rowsWhilePaused + 1, { what: 'the manual run' });

  // Resumed: the loop runs again (the page was loaded anew, so it listens anew).
  const afterResume = await desktop.collect('sync-completed');
  await page.click('#pause-sync-btn');
  await page.waitForFunction(() => document.getElementById('pause-sync-btn').textContent.includes('Pause syncing'));
  await afterResume.next();
  // Paused again from here on, so that the next tests are not raced by the loop's runs.
  const set = await run(program('ZV_INVOKE_BIN'), ['set_sync_setting', '{"name":"sync_paused","value":true}'], { env: desktop.env });
  assert.equal(set.code, 0, set.stderr);
});

test('the speed limit field and the checkboxes apply at once, without the password', async () => {
  const { page } = desktop;
  await openSettings();
  await page.$eval('#cfg-download-limit', (field) => {
    field.value = '512';
    field.dispatchEvent(new Event('change'));
  });
  await waitFor(async () => (await desktop.invoke('get_app_config')).download_limit_kib === 512, { what: 'the stored limit' });

  // A value that is not a whole number is refused in the page and not stored.
  await page.$eval('#cfg-download-limit', (field) => {
    field.value = '-3';
    field.dispatchEvent(new Event('change'));
  });
  await page.waitForFunction(() => !document.getElementById('settings-apply-error').hidden);
  assert.match(await text('settings-apply-error'), /whole number of KB\/s/);
  assert.equal((await desktop.invoke('get_app_config')).download_limit_kib, 512);

  // Start at login: the XDG autostart entry appears, valid, starting this program minimised.
  const entry = path.join(desktop.env.XDG_CONFIG_HOME, 'autostart', `${APP_ID}.desktop`);
  await page.click('#cfg-autostart');
  await waitFor(() => fs.existsSync(entry), { what: 'the autostart entry' });
  const contents = fs.readFileSync(entry, 'utf8');
  assert.match(contents, new RegExp(`^Exec="${process.env.ZV_DESKTOP_BIN.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&')}" --minimized$`, 'm'));
  const valid = await run('desktop-file-validate', [entry]);
  assert.equal(valid.code, 0, valid.stdout + valid.stderr);
  await page.click('#cfg-autostart');
  await waitFor(() => !fs.existsSync(entry), { what: 'the autostart entry to go' });

  await page.click('#cfg-verify-downloads');
  await waitFor(async () => (await desktop.invoke('get_app_config')).verify_downloads === false, { what: 'checks off' });
  await page.click('#cfg-verify-downloads');
  await waitFor(async () => (await desktop.invoke('get_app_config')).verify_downloads === true, { what: 'checks on' });

  // The page drawn anew shows what is stored; the password field was never needed.
  await page.reload();
  await driver.waitForDashboard(page);
  await openSettings();
  assert.equal(await page.$eval('#cfg-download-limit', (f) => f.value), '512');
  assert.equal(await page.$eval('#cfg-autostart', (f) => f.checked), false);
  assert.equal(await page.$eval('#cfg-password', (f) => f.value), '');
  await shoot(desktop, 'controls-settings');
});

test('"Check local copies" names a copy deleted by hand and a damaged one, and the next sync restores both', async () => {
  const { page } = desktop;
  const files = await desktop.invoke('get_synced_files', { limit: 100, offset: 0 });
  assert.ok(files.length >= 2, 'the loop has synced');
  const [gone, damaged] = files;
  const originals = [gone, damaged].map((f) => fs.readFileSync(f.local_path));
  fs.rmSync(gone.local_path);
  const bytes = Buffer.from(originals[1]);
  bytes[0] ^= 0x5a;
  fs.writeFileSync(damaged.local_path, bytes);

  await page.click('.nav-item[data-page="files"]');
  await page.waitForFunction(() => !document.getElementById('page-files').hidden);
  await page.click('#check-local-btn');
  await page.waitForFunction(() => !document.getElementById('local-check-result').hidden);
  assert.equal(await text('local-check-summary'),
    `Checked ${files.length} file(s): 1 missing, 1 damaged. The next sync downloads them again.`);
  assert.deepEqual(await page.$$eval('#local-check-files li', (items) => items.map((i) => i.textContent)),
    [`Missing: ${gone.local_path}`, `Damaged: ${damaged.local_path}`]);
  await shoot(desktop, 'controls-local-check');

  const result = await desktop.invoke('trigger_sync', {});
  assert.equal(result.files_downloaded, 2, JSON.stringify(result));
  assert.deepEqual(fs.readFileSync(gone.local_path), originals[0]);
  assert.deepEqual(fs.readFileSync(damaged.local_path), originals[1]);
});

test('Browse… fills the folder from the chooser, and a folder that cannot be used is explained under the field', async () => {
  const { page } = desktop;
  await openSettings();
  const chosen = path.join(desktop.paths.root, 'chosen');
  fs.mkdirSync(chosen);
  await page.click('#cfg-sync-path-browse');
  const chooser = await waitFor(async () => {
    const found = await desktop.x11('xdotool', ['search', '--onlyvisible', '--name', '^Choose the sync folder$']);
    return found.stdout.trim().split('\n').filter(Boolean)[0];
  }, { what: 'the folder chooser' });
  await desktop.x11('xdotool', ['windowfocus', '--sync', chooser]);
  // The chooser's name field has the focus: type the folder and accept.
  await desktop.x11('xdotool', ['key', '--clearmodifiers', 'ctrl+a']);
  await desktop.x11('xdotool', ['type', '--delay', '5', chosen]);
  await desktop.x11('xdotool', ['key', '--clearmodifiers', 'Return']);
  await page.waitForFunction((p) => document.getElementById('cfg-sync-path').value === p, {}, chosen);
  assert.equal(await page.$eval('#cfg-sync-path-check', (e) => e.hidden), true);

  // A plain file on the way: the core's reason under the field, and Save signs nothing in.
  const file = path.join(desktop.paths.root, 'plain-file');
  fs.writeFileSync(file, 'x');
  await page.$eval('#cfg-sync-path', (field, value) => { field.value = value; }, path.join(file, 'sync'));
  await page.type('#cfg-password', desktop.devserver.password);
  await page.click('#settings-save-btn');
  await page.waitForFunction(() => !document.getElementById('cfg-sync-path-check').hidden);
  assert.equal(await text('cfg-sync-path-check'), `This folder cannot be used: ${file} is a file, not a folder`);
  assert.equal(await page.$eval('#settings-error', (e) => e.hidden), true);
  assert.equal((await desktop.invoke('get_app_config')).sync_path, desktop.paths.syncFolder);
  await shoot(desktop, 'controls-folder-check');
  await page.$eval('#cfg-password', (f) => { f.value = ''; });
});

test('with "Keep running in the tray" on, closing the window hides it and the tray brings it back', async () => {
  const { page } = desktop;
  await openSettings();
  await page.click('#cfg-close-to-tray');
  await waitFor(async () => (await desktop.invoke('get_sync_settings')).close_to_tray === true, { what: 'the setting' });

  const id = await desktop.windowId();
  const closed = await run(program('ZV_X11_CLOSE_BIN'), [id], { env: desktop.env });
  assert.equal(closed.code, 0, closed.stderr);
  await waitFor(async () => (await desktop.x11('xdotool', ['search', '--onlyvisible', '--name', 'Sync Agent'])).stdout.trim() === '', { what: 'the window to hide' });
  assert.equal(desktop.child.running, true);

  await desktop.tray.ask('activate');
  await waitFor(async () => (await desktop.x11('xdotool', ['search', '--onlyvisible', '--name', 'Sync Agent'])).stdout.trim() !== '', { what: 'the window to come back' });
  await desktop.tray.ask('click Open Sync Dashboard');
  assert.equal(desktop.child.running, true);
});

test('a second start brings the first one forward and ends with 0; after a kill -9 the next start takes over', async () => {
  // Hidden in the tray first: the second start must bring it back.
  const id = await desktop.windowId();
  await run(program('ZV_X11_CLOSE_BIN'), [id], { env: desktop.env });
  await waitFor(async () => (await desktop.x11('xdotool', ['search', '--onlyvisible', '--name', 'Sync Agent'])).stdout.trim() === '', { what: 'the window to hide' });

  const second = await run(program('ZV_DESKTOP_BIN'), [], { env: desktop.env });
  assert.equal(second.code, 0, second.stderr);
  await waitFor(async () => (await desktop.x11('xdotool', ['search', '--onlyvisible', '--name', 'Sync Agent'])).stdout.trim() !== '', { what: 'the first window to come forward' });
  assert.equal(desktop.child.running, true);

  process.kill(desktop.child.process.pid, 'SIGKILL');
  await desktop.exitWithin(10000);
  const { child, port } = await launchProgram(desktop.env);
  try {
    const { browser, page } = await connectPage(port, child);
    assert.equal(child.running, true);
    await page.waitForFunction(() => document.getElementById('pause-sync-btn') !== null);
    await browser.disconnect();
  } finally {
    await child.stop();
  }
});

test('a start that finds the guard\'s lock held for ever says so on standard error and starts all the same', async () => {
  // The lock beside the guard's socket, which the earlier starts took (a start
  // that hangs while it decides would hold it like this).
  const runtime = desktop.env.XDG_RUNTIME_DIR;
  const lock = fs.readdirSync(runtime).find((name) => /^zorvane-backup-desktop-[0-9a-f]+\.lock$/.test(name));
  assert.ok(lock, 'the guard lock of the earlier starts');
  const lockPath = path.join(runtime, lock);
  const holder = spawn('flock', ['--exclusive', lockPath, 'sh', '-c', 'echo held; exec cat'], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  try {
    let said = '';
    holder.stdout.setEncoding('utf8');
    holder.stdout.on('data', (chunk) => {
      said += chunk;
    });
    await waitFor(() => said.includes('held'), { what: 'the lock to be held' });
    const { child, port } = await launchProgram(desktop.env);
    try {
      const line = `zorvane-backup-desktop: Another start has held ${lockPath} for more than 5 seconds; starting without waiting for it\n`;
      await waitFor(() => child.output.stderr.includes(line), { what: 'the line about the held lock' });
      const { browser, page } = await connectPage(port, child);
      await page.waitForFunction(() => document.getElementById('pause-sync-btn') !== null);
      await browser.disconnect();
    } finally {
      await child.stop();
    }
  } finally {
    holder.kill('SIGKILL');
  }
});
