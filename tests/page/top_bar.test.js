// The frame: navigation, Sync Now with its lamp and status, the progress bar,
// Open Folder and the reaction to background runs.
'use strict';
const assert = require('node:assert/strict');
const { describe, test } = require('node:test');
const { usePageHarness } = require('./support/harness');
const { standIn } = require('./support/stand_in_core');
const driver = require('./support/page_driver');
const fixtures = require('./support/fixtures');

// Runs in the page before its scripts: performance.now() as the page reads
// it, plus what the test added through window.__moveClock(ms). It never goes
// back, and it moves only as fast as real time unless the test moves it.
function installMovableClock() {
  const realNow = performance.now.bind(performance);
  let ahead = 0;
  performance.now = () => realNow() + ahead;
  window.__moveClock = (ms) => {
    ahead += ms;
  };
}

const progress = (fields) => ({ bytes_done: 0, bytes_known: 0, current_file: '', finished: false, listing_complete: true, versions_done: 0, versions_known: 0, ...fields });

describe('top bar and status', () => {
  const harness = usePageHarness();

  const dashboardWith = (overrides = {}) => harness.openAt('dashboard', { answers: fixtures.connectedAnswers(overrides) });
  const status = (page) => page.evaluate(() => ({
    led: document.getElementById('sync-led').className,
    text: document.getElementById('sync-status-text').textContent,
  }));
  const syncButton = (page) => page.$eval('#sync-now-btn', (button) => ({
    disabled: button.disabled,
    text: button.textContent.trim(),
    spinning: button.querySelector('i').classList.contains('fa-spin'),
  }));
  const bar = (page) => page.evaluate(() => {
    const box = document.getElementById('sync-progress');
    return box.hidden ? null : {
      figures: document.getElementById('sync-progress-figures').textContent,
      file: document.getElementById('sync-progress-file').textContent,
      fill: box.classList.contains('indeterminate') ? 'running' : document.getElementById('sync-progress-fill').style.transform,
      value: box.getAttribute('aria-valuenow'),
    };
  });

  test('navigation shows one page, marks its item and sets the title; the dashboard is not reloaded by showing it', async () => {
    const page = await dashboardWith();
    for (const [name, title] of [['files', 'Local Files'], ['log', 'Sync Log'], ['settings', 'Settings'], ['dashboard', 'Dashboard']]) {
      await driver.goToPage(page, name);
      const shown = await page.evaluate(() => ({
        pages: [...document.querySelectorAll('.content > .page')].filter((p) => !p.hidden).map((p) => p.id),
        active: [...document.querySelectorAll('.nav-item.active')].map((item) => item.dataset.page),
        title: document.getElementById('page-title').textContent,
      }));
      assert.deepEqual(shown, { pages: [`page-${name}`], active: [name], title });
    }
    assert.deepEqual(await standIn.callNames(page), [
      'find_synced_files', 'get_sync_log', 'get_app_config', 'get_disk_usage', 'get_sync_status',
      'get_sync_log', 'get_sync_settings',
    ]);
    await page.evaluate(() => showPage('elsewhere'));
    assert.deepEqual(await page.evaluate(() => [document.getElementById('page-title').textContent,
      document.querySelectorAll('.content > .page:not([hidden]), .nav-item.active').length]), ['elsewhere', 0]);
  });

  test('Sync Now: busy button, active lamp, progress while it runs; then "Last sync: just now" and the dashboard again', async () => {
    const page = await dashboardWith({ trigger_sync: { hold: true } });
    await page.click('#sync-now-btn');
    assert.deepEqual(await syncButton(page), { disabled: true, text: 'Syncing…', spinning: true });
    assert.deepEqual(await status(page), { led: 'sync-led', text: 'Syncing…' });
    assert.deepEqual(await bar(page), { figures: 'Starting sync…', file: '', fill: 'running', value: null });
    assert.deepEqual((await standIn.callsOf(page, 'trigger_sync')).map((call) => call.args), [{}]);

    await standIn.emit(page, 'sync-progress', progress({ versions_known: 0, listing_complete: false }));
    assert.deepEqual(await bar(page), { figures: 'Looking for new backups… 0 found', file: '', fill: 'running', value: null });
    // While listings arrive the share would shrink; the bar shows no share at all.
    await standIn.emit(page, 'sync-progress', progress({ versions_done: 1, versions_known: 1234, bytes_done: 10, bytes_known: 40, listing_complete: false }));
    assert.deepEqual(await bar(page), { figures: 'Looking for new backups… 1,234 found', file: '', fill: 'running', value: null });
    await standIn.emit(page, 'sync-progress', progress({ versions_done: 1, versions_known: 4, bytes_done: 1048576, bytes_known: 4194304, current_file: 'db-2024-05-01.sql.gz' }));
    assert.deepEqual(await bar(page), { figures: '1 of 4 files · 1.00 MB of 4.00 MB', file: 'Downloading db-2024-05-01.sql.gz', fill: 'scaleX(0.25)', value: '25' });
    assert.equal(await page.$eval('#sync-progress-file', (file) => file.title), 'db-2024-05-01.sql.gz');

    await standIn.release(page, 'trigger_sync', { ok: { files_downloaded: 4, bytes_downloaded: 4194304, errors: 0, message: 'Downloaded 4 file(s) (4.00 MB) — 0 error(s)' } });
    await page.waitForFunction(() => !document.getElementById('sync-now-btn').disabled);
    assert.deepEqual(await syncButton(page), { disabled: false, text: 'Sync Now', spinning: false });
    assert.deepEqual(await status(page), { led: 'sync-led', text: 'Last sync: just now' });
    assert.equal(await bar(page), null, 'the answer ends the bar');
    await driver.waitForPageIdle(page, 'dashboard');
    // The local and the server parts are asked for side by side (the local cards
    // also followed the run's progress).
    assert.deepEqual([...new Set(await standIn.callNames(page))].sort(), ['fetch_servers', 'fetch_stats', 'get_backup_feeds', 'get_disk_usage', 'get_sync_log', 'get_sync_problems', 'get_sync_status', 'get_synced_files', 'trigger_sync']);
  });

  test('Sync Now from another page reloads the dashboard too', async () => {
    const page = await dashboardWith();
    await driver.goToPage(page, 'log');
    await standIn.clearCalls(page);
    await page.click('#sync-now-btn');
    await page.waitForFunction(() => window.__standIn.state.calls.some((call) => call.name === 'get_synced_files'));
    assert.deepEqual((await standIn.callNames(page)).slice(0, 2), ['trigger_sync', 'get_disk_usage']);
  });

  const outcomes = [
    { name: 'a run with errors', answer: { ok: { files_downloaded: 0, bytes_downloaded: 0, errors: 2, message: 'Downloaded 0 file(s) (0 B) — 2 error(s)' } }, expected: { led: 'sync-led error', text: 'Last sync: just now' } },
    { name: 'a failed call', answer: { err: 'the bridge went away' }, expected: { led: 'sync-led error', text: 'Sync failed' } },
  ];
  for (const { name, answer, expected } of outcomes) {
    test(`Sync Now ending in ${name}`, async () => {
      const page = await dashboardWith({ trigger_sync: answer });
      await page.click('#sync-now-btn');
      await page.waitForFunction(() => !document.getElementById('sync-now-btn').disabled);
      assert.deepEqual(await status(page), expected);
      assert.deepEqual(await syncButton(page), { disabled: false, text: 'Sync Now', spinning: false });
      assert.equal(await bar(page), null);
    });
  }

  test('a background run\'s progress shows the bar until its finished report; names stay text', async () => {
    const page = await dashboardWith();
    await standIn.emit(page, 'sync-progress', progress({ versions_done: 2, versions_known: 3, bytes_done: 2048, bytes_known: 0, current_file: '<img src=x onerror=alert(1)>' }));
    assert.deepEqual(await bar(page), { figures: '2 of 3 files · 2.0 KB of 0 B', file: 'Downloading <img src=x onerror=alert(1)>', fill: 'scaleX(0.666667)', value: '67' });
    assert.equal(await page.$$eval('.topbar img', (all) => all.length), 0);
    await standIn.emit(page, 'sync-progress', progress({ versions_done: 3, versions_known: 3, bytes_done: 3072, finished: true }));
    assert.equal(await bar(page), null);
    assert.deepEqual(await status(page), { led: 'sync-led idle', text: 'Last: 2024-05-01 13:45' }, 'the lamp is the run\'s end event\'s business');
  });

  test('once listed, the bar fills by bytes with speed and time left, and never moves backwards', async () => {
    // Reports 60 ms apart on the page's clock, which the test moves on.
    const page = await harness.openAt('dashboard', { answers: fixtures.connectedAnswers(), beforeLoad: installMovableClock });
    const shares = [];
    const reports = [[100, 1000], [400, 1000], [300, 1000], [900, 1000]];
    for (const [done, known] of reports) {
      await standIn.emit(page, 'sync-progress', progress({ versions_done: 1, versions_known: 3, bytes_done: done, bytes_known: known }));
      shares.push(Number(/scaleX\((.*)\)/.exec((await bar(page)).fill)[1]));
      await page.evaluate(() => window.__moveClock(60));
    }
    assert.deepEqual(shares, [0.1, 0.4, 0.4, 0.9]);
    assert.match((await bar(page)).figures, /^1 of 3 files · 900 B of 1000 B · [\d.]+ (B|KB|MB)\/s · \d+ s left$/);
  });

  // At both window sizes, with the longest figures a run shows: the bar, Stop
  // and the buttons side by side; "Downloading" whole; only the name shortened,
  // and given the room the top bar has.
  for (const { width, height, nameAtLeast } of [{ width: 1320, height: 820, nameAtLeast: 300 }, { width: 960, height: 640, nameAtLeast: 120 }]) {
    test(`the progress bar and Stop sit between the title and the buttons at ${width} × ${height}; only the file name gives way`, async () => {
      const page = await dashboardWith();
      await page.setViewport({ width, height });
      const name = `customer-database-full-backup-${'with-a-very-long-name-'.repeat(6)}2024-05-01.sql.gz`;
      await standIn.emit(page, 'sync-progress', progress({ versions_done: 12345, versions_known: 67890, bytes_done: 5e9, bytes_known: 9e9, current_file: name }));
      // In the narrow window the title gives its room to the run (the sidebar
      // marks the page) and is left only for screen readers.
      const titleShown = await page.$eval('#page-title', (title) => title.getBoundingClientRect().width > 1);
      assert.equal(titleShown, width > 1100);
      const boxes = await page.evaluate((ids) => ids.map((id) => document.getElementById(id).getBoundingClientRect()).map((r) => [r.left, r.right, r.top, r.bottom]),
        [...(titleShown ? ['page-title'] : []), 'sync-progress', 'sync-stop-btn', 'pause-sync-btn', 'sync-now-btn', 'open-folder-btn']);
      for (let i = 1; i < boxes.length; i++) assert.ok(boxes[i - 1][1] <= boxes[i][0], `element ${i} starts after element ${i - 1} ends`);
      for (const [, , top, bottom] of boxes) assert.ok(top >= 0 && bottom <= 44);
      const text = await page.evaluate(() => {
        const fits = (id) => {
          const element = document.getElementById(id);
          return { whole: element.scrollWidth <= element.clientWidth, width: element.getBoundingClientRect().width };
        };
        return { figures: fits('sync-progress-figures'), verb: fits('sync-progress-verb'), name: fits('sync-progress-name'),
          verbText: document.getElementById('sync-progress-verb').textContent };
      });
      assert.equal(text.verbText, 'Downloading ');
      assert.ok(text.verb.whole, '"Downloading" is never cut');
      assert.ok(text.figures.whole, 'the figures are whole');
      assert.equal(text.name.whole, false, 'this name is longer than any top bar');
      assert.ok(text.name.width >= nameAtLeast, `the name has ${text.name.width} px, at least ${nameAtLeast}`);
      assert.equal(await page.$eval('#sync-progress-name', (element) => getComputedStyle(element).textOverflow), 'ellipsis');
    });
  }

  test('Stop beside a run\'s progress asks the core to stop the run, says "Stopping…" and goes with the bar; the local check has none', async () => {
    const page = await dashboardWith({ trigger_sync: { hold: true }, stop_sync: { ok: true }, verify_local_files: { hold: true } });
    const stop = () => page.$eval('#sync-stop-btn', (button) => (button.hidden ? null : { text: button.textContent.trim(), disabled: button.disabled }));
    assert.equal(await stop(), null, 'no run, no Stop');
    await page.click('#sync-now-btn');
    assert.deepEqual(await stop(), { text: 'Stop', disabled: false });
    await standIn.emit(page, 'sync-progress', progress({ versions_done: 1, versions_known: 4, bytes_done: 10, bytes_known: 40, current_file: 'b.sql.gz' }));
    await page.click('#sync-stop-btn');
    await page.waitForFunction(() => window.__standIn.state.calls.some((call) => call.name === 'stop_sync'));
    assert.deepEqual(await stop(), { text: 'Stopping…', disabled: true });
    // Later reports of the ending run do not offer Stop again.
    await standIn.emit(page, 'sync-progress', progress({ versions_done: 2, versions_known: 4, bytes_done: 20, bytes_known: 40, current_file: 'c.sql.gz' }));
    assert.deepEqual(await stop(), { text: 'Stopping…', disabled: true });
    await standIn.release(page, 'trigger_sync', { ok: { files_downloaded: 1, bytes_downloaded: 10, errors: 0, message: 'Stopped — downloaded 1 file(s) (10 B) before stopping' } });
    await page.waitForFunction(() => document.getElementById('sync-progress').hidden);
    assert.equal(await stop(), null);
    assert.deepEqual((await standIn.callsOf(page, 'stop_sync')).map((call) => call.args), [{}]);

    // The next run offers it afresh; a background run's bar too.
    await standIn.emit(page, 'sync-progress', progress({ versions_done: 0, versions_known: 1, bytes_known: 40 }));
    assert.deepEqual(await stop(), { text: 'Stop', disabled: false });
    await standIn.emit(page, 'sync-progress', progress({ finished: true }));
    assert.equal(await stop(), null);

    await driver.goToPage(page, 'files');
    await page.click('#check-local-btn');
    await standIn.emit(page, 'sync-progress', progress({ versions_done: 1, versions_known: 4, bytes_done: 10, bytes_known: 40, current_file: 'b.sql.gz' }));
    assert.equal(await stop(), null, 'the local check is not a run to stop');
  });

  test('a failed stop lets Stop be pressed again', async () => {
    const page = await dashboardWith({ stop_sync: { err: 'the bridge went away' } });
    await standIn.emit(page, 'sync-progress', progress({ versions_done: 0, versions_known: 1, bytes_known: 40 }));
    await page.click('#sync-stop-btn');
    await page.waitForFunction(() => window.__standIn.state.calls.some((call) => call.name === 'stop_sync'));
    await page.waitForFunction(() => !document.getElementById('sync-stop-btn').disabled);
    assert.equal(await page.$eval('#sync-stop-btn', (button) => button.textContent.trim()), 'Stop');
  });

  test('sync-completed: "Last sync: just now", lamp by errors, the dashboard reloaded while it shows or once shown again', async () => {
    const page = await dashboardWith();
    await standIn.emit(page, 'sync-completed', { bytes_downloaded: 0, errors: 1, files_downloaded: 0, message: 'Failed to fetch servers: x' });
    assert.deepEqual(await status(page), { led: 'sync-led error', text: 'Last sync: just now' });
    await page.waitForFunction(() => window.__standIn.state.calls.some((call) => call.name === 'get_synced_files'));
    await driver.waitForPageIdle(page, 'dashboard');

    await driver.goToPage(page, 'files');
    await standIn.clearCalls(page);
    await standIn.emit(page, 'sync-completed', { bytes_downloaded: 10, errors: 0, files_downloaded: 1, message: 'Downloaded 1 file(s) (10 B) — 0 error(s)' });
    await standIn.emit(page, 'sync-completed', { bytes_downloaded: 10, errors: 0, files_downloaded: 1, message: 'Downloaded 1 file(s) (10 B) — 0 error(s)' });
    assert.deepEqual(await status(page), { led: 'sync-led idle', text: 'Last sync: just now' });
    // A later action's calls come after any the events started: once they are
    // in, a dashboard load would have shown before them.
    await page.click('#open-folder-btn');
    await page.waitForFunction(() => window.__standIn.state.calls.some((call) => call.name === 'open_folder'));
    assert.deepEqual(await standIn.callNames(page), ['get_disk_usage', 'open_folder'], 'no dashboard load behind another page');

    // Shown again, the dashboard is loaded afresh: it must not show what was
    // true before the runs; shown once more without a run, it is not.
    await standIn.clearCalls(page);
    await driver.goToPage(page, 'dashboard');
    await driver.waitForPageIdle(page, 'dashboard');
    assert.deepEqual([...new Set(await standIn.callNames(page))].sort(),
      ['fetch_servers', 'fetch_stats', 'get_backup_feeds', 'get_disk_usage', 'get_sync_log', 'get_sync_problems', 'get_sync_status', 'get_synced_files']);
    await driver.goToPage(page, 'log');
    await driver.goToPage(page, 'dashboard');
    await standIn.clearCalls(page);
    await page.click('#open-folder-btn');
    await page.waitForFunction(() => window.__standIn.state.calls.some((call) => call.name === 'open_folder'));
    assert.deepEqual(await standIn.callNames(page), ['get_disk_usage', 'open_folder']);
  });

  test('while paused the sidebar and the top bar say "Paused" instead of the next sync time', async () => {
    const nextSync = '2099-01-02 08:05:00';
    const page = await dashboardWith({
      get_app_config: { ok: { ...fixtures.connectedConfig, sync_paused: true } },
      get_sync_status: { ok: { ...fixtures.status, next_sync_time: nextSync } },
      set_sync_setting: { ok: { sync_paused: false } },
    });
    await driver.waitForPageIdle(page, 'dashboard');
    const shown = () => page.evaluate(() => ({
      line: document.getElementById('sync-next-text').hidden ? null : document.getElementById('sync-next-text').textContent,
      topBar: document.getElementById('topbar-paused').hidden ? null : document.getElementById('topbar-paused').textContent.trim(),
    }));
    assert.deepEqual(await shown(), { line: 'Paused', topBar: 'Paused' });
    // The loop says when it would run next: still paused.
    await standIn.emit(page, 'sync-scheduled', { next_sync_time: nextSync });
    assert.deepEqual(await shown(), { line: 'Paused', topBar: 'Paused' });
    await page.click('#pause-sync-btn');
    await page.waitForFunction(() => document.getElementById('topbar-paused').hidden);
    assert.deepEqual(await shown(), { line: 'Next sync at 2099-01-02 08:05', topBar: null });
  });

  test('the bar says what the run does now: listing, downloading a named file, checking local copies', async () => {
    const page = await dashboardWith({ verify_local_files: { hold: true } });
    await standIn.emit(page, 'sync-progress', progress({ listing_complete: false, versions_known: 2, current_file: 'a.tar.gz' }));
    assert.deepEqual(await bar(page), { figures: 'Looking for new backups… 2 found', file: 'Downloading a.tar.gz', fill: 'running', value: null });
    // Recently Synced follows the run while the dashboard shows.
    await page.waitForFunction(() => window.__standIn.state.calls.some((call) => call.name === 'get_synced_files'));
    await standIn.emit(page, 'sync-progress', progress({ finished: true }));

    await driver.goToPage(page, 'files');
    await page.click('#check-local-btn');
    await standIn.emit(page, 'sync-progress', progress({ versions_done: 1, versions_known: 4, bytes_done: 10, bytes_known: 40, current_file: 'b.sql.gz' }));
    assert.deepEqual(await bar(page), { figures: 'Checking local copies: 1 of 4 files · 10 B of 40 B', file: 'Checking b.sql.gz', fill: 'scaleX(0.25)', value: '25' });
    await standIn.release(page, 'verify_local_files', { ok: { checked: 4, missing: { count: 0, files: [] }, damaged: { count: 0, files: [] } } });
    await page.waitForFunction(() => document.getElementById('sync-progress').hidden);
  });

  test('Open Folder opens the sync folder; a failure is told in its own words', async () => {
    const page = await dashboardWith();
    await page.click('#open-folder-btn');
    await page.waitForFunction(() => window.__standIn.state.calls.some((call) => call.name === 'open_folder'));
    assert.deepEqual((await standIn.calls(page)).map((call) => [call.name, call.args]),
      [['get_disk_usage', {}], ['open_folder', { path: '/home/demo/Documents/ZorvaneBackups' }]]);

    await standIn.clearCalls(page);
    const usage = fixtures.connectedAnswers().get_disk_usage;
    await standIn.setAnswer(page, 'get_disk_usage', { sequence: [{ err: 'DB error: x' }, usage] });
    await page.click('#open-folder-btn');
    // The second click's folder is opened only after the first click's failure
    // was handled (its answer settled first): then nothing else may have come.
    await page.click('#open-folder-btn');
    await page.waitForFunction(() => window.__standIn.state.calls.some((call) => call.name === 'open_folder'));
    assert.deepEqual(await standIn.callNames(page), ['get_disk_usage', 'get_disk_usage', 'open_folder']);
    assert.deepEqual(await standIn.alerts(page), ['DB error: x']);

    await standIn.clearCalls(page);
    await standIn.setAnswer(page, 'open_folder', { err: 'Cannot open folder: xdg-open: not found' });
    await page.click('#open-folder-btn');
    await page.waitForFunction(() => window.__standIn.state.alerts.length === 2);
    assert.deepEqual(await standIn.alerts(page), ['DB error: x', 'Cannot open folder: xdg-open: not found']);
  });
});
