// Screenshots of the splash, the setup screen and the four pages at the window's
// default and minimum sizes, for a person to look at, with the checks a machine
// can make: nothing overflows its box or runs into its neighbour.
'use strict';
const assert = require('node:assert/strict');
const path = require('node:path');
const { describe, test } = require('node:test');
const { usePageHarness } = require('./support/harness');
const { testOutputDir } = require('./support/browser');
const { standIn } = require('./support/stand_in_core');
const driver = require('./support/page_driver');
const fixtures = require('./support/fixtures');
const { layoutProblems } = require('./support/layout_checks');

const SIZES = [{ width: 1320, height: 820 }, { width: 960, height: 640 }];

// Data with long values, so that wrapping and clipping show.
function busyAnswers() {
  const files = fixtures.syncedFiles(51);
  files[0] = { ...files[0], file_name: 'customer-database-full-backup-2024-05-01T13-45-10-with-a-very-long-name.sql.gz' };
  files[1] = { ...files[1], server_name: 'web-staging-frontend-cluster-node-02.eu-west.example.internal' };
  const servers = [...fixtures.servers, {
    ...fixtures.servers[0], id: 4, name: 'analytics-warehouse-primary-2024', hostname: 'analytics-warehouse-primary-2024.eu-west.example.internal',
    environment: 'production-critical', agent_status: 'no_agent', backup_count: 1234567, total_size_bytes: 98765432109876,
  }];
  return fixtures.connectedAnswers({
    fetch_servers: { ok: servers },
    get_synced_files: { files },
    fetch_stats: { ok: { ...fixtures.stats, total_backups: 123456789, online_agents: 123 } },
    get_disk_usage: { ok: { local_files: 1234567, local_bytes: 9876543210987, sync_path: '/home/demo/Documents/ZorvaneBackups/with/a/rather/long/folder/name/for/testing' } },
    get_sync_status: { ok: { ...fixtures.status, last_message: 'Downloaded 1,234 file(s) (98.76 GB) — 17 error(s) while syncing the very large nightly set' } },
  });
}

describe('screenshots', () => {
  const harness = usePageHarness();
  const out = testOutputDir();

  for (const size of SIZES) {
    const tag = `${size.width}x${size.height}`;
    const shoot = async (page, name) => {
      await driver.waitForTransitionsToEnd(page);
      await page.screenshot({ path: path.join(out, `${tag}-${name}.png`) });
      assert.deepEqual(await layoutProblems(page), [], `${name} at ${tag}`);
    };

    test(`${tag}: splash and setup`, async () => {
      const splash = await harness.open({ viewport: size, answers: { get_app_config: { hold: true } } });
      // Loading the configuration, the loading bar held where it is a second in.
      await splash.waitForFunction(() => window.__standIn.state.calls.some((call) => call.name === 'get_app_config'));
      await splash.evaluate(() => {
        const bar = document.getAnimations().find((animation) => animation.animationName === 'splash-load');
        bar.pause();
        bar.currentTime = 1000;
      });
      await shoot(splash, 'splash');

      const setup = await harness.open({ viewport: size, answers: { get_app_config: { ok: fixtures.freshConfig }, save_app_config: { err: 'Network error: Could not resolve host: backup.example.invalid (the server address may be mistyped)' } } });
      await driver.logInThroughSetup(setup, { serverUrl: 'http://backup.example.invalid/zorvane_solution/server/public', username: 'admin', password: 'secret' });
      await driver.waitForSetupError(setup);
      await setup.evaluate(() => document.activeElement.blur());
      await shoot(setup, 'setup');
      const card = await setup.$eval('.setup-card', (element) => element.getBoundingClientRect().toJSON());
      assert.ok(card.top >= 0 && card.bottom <= size.height, 'the whole setup card fits the window');
    });

    test(`${tag}: setup catching an address without a scheme; the sign-in waiting; the dashboard paused`, async () => {
      const setup = await harness.open({ viewport: size, answers: { get_app_config: { ok: fixtures.freshConfig }, save_app_config: { hold: true } } });
      await driver.logInThroughSetup(setup, { serverUrl: 'backup.example.com/zorvane_solution/server/public', username: 'admin', password: 'secret' });
      await setup.waitForSelector('#setup-error .setup-fix');
      await shoot(setup, 'setup-no-scheme');
      await setup.click('#setup-error .setup-fix');
      await setup.click('#setup-save-btn');
      await setup.waitForFunction(() => /^Connecting… \d+ s$/.test(document.getElementById('setup-save-btn').textContent));
      await shoot(setup, 'setup-waiting');

      const page = await harness.open({ viewport: size, answers: fixtures.connectedAnswers({
        get_app_config: { ok: { ...fixtures.connectedConfig, sync_paused: true } },
      }) });
      await driver.waitForDashboard(page);
      await driver.waitForPageIdle(page, 'dashboard');
      await shoot(page, 'dashboard-paused');
    });

    test(`${tag}: dashboard (with a run in progress), local files, sync log, settings`, async () => {
      const page = await harness.open({ viewport: size, answers: busyAnswers() });
      await driver.waitForDashboard(page);
      await standIn.emit(page, 'sync-progress', {
        bytes_done: 734003200, bytes_known: 2147483648, current_file: 'customer-database-full-backup-2024-05-01.sql.gz',
        finished: false, listing_complete: true, versions_done: 7, versions_known: 23,
      });
      await shoot(page, 'dashboard');
      await standIn.emit(page, 'sync-progress', { bytes_done: 0, bytes_known: 0, current_file: '', finished: true, versions_done: 0, versions_known: 0 });

      await driver.goToPage(page, 'files');
      await shoot(page, 'files');

      await driver.goToPage(page, 'log');
      await page.click('#log-tbody tr.has-failures');
      await page.waitForSelector('#log-tbody .cause-list');
      await page.evaluate(() => document.activeElement.blur());
      await shoot(page, 'log');

      await driver.goToPage(page, 'settings');
      await page.click('#settings-save-btn');
      await page.evaluate(() => document.activeElement.blur());
      await shoot(page, 'settings');
    });

    test(`${tag}: Local Files with nothing matching, and with copies missing or damaged`, async () => {
      const page = await harness.openAt('files', {
        viewport: size,
        answers: fixtures.connectedAnswers({
          verify_local_files: { ok: { checked: 51, missing: { count: 2, files: ['backup-002.tar.gz', 'customer-database-full-backup-2024-05-01.sql.gz'] }, damaged: { count: 1, files: ['backup-003.tar.gz'] } } },
        }),
      });
      await driver.typeInto(page, '#files-search', 'nothing-like-this');
      await page.waitForFunction(() => document.getElementById('files-page-info').textContent === 'Showing 0 of 0');
      await page.evaluate(() => document.activeElement.blur());
      await shoot(page, 'files-none-found');
      await page.click('#check-local-btn');
      await page.waitForSelector('#local-check-repair-btn:not([hidden])');
      await page.waitForFunction(() => !document.getElementById('check-local-btn').disabled);
      await page.evaluate(() => document.activeElement.blur());
      await shoot(page, 'files-local-check-warning');
    });

    test(`${tag}: a search still being counted, and the hint of each connection failure`, async () => {
      const files = fixtures.syncedFiles(1250);
      const page = await harness.open({
        viewport: size,
        answers: fixtures.connectedAnswers({
          find_synced_files: { search: files, countedUpTo: 100 },
          count_found_files: { hold: true },
          get_disk_usage: { ok: fixtures.diskUsage(files.length) },
        }),
      });
      await driver.waitForDashboard(page);
      await driver.goToPage(page, 'files');
      await driver.typeInto(page, '#files-search', 'backup');
      await page.waitForFunction(() => document.getElementById('files-page-info').textContent === 'Showing 1–50 of …');
      await page.evaluate(() => document.activeElement.blur());
      await shoot(page, 'files-counting');

      const sendFailure = 'Network error: error sending request for url (https://backup.example.com/api/v1/desktop/auth/login)';
      const setup = await harness.open({
        viewport: size,
        answers: { get_app_config: { ok: fixtures.freshConfig }, save_app_config: { err: sendFailure }, check_connection: { ok: { cause: 'refused' } } },
      });
      for (const [cause, start] of [['refused', 'Nothing answers'], ['hostNotFound', 'The server\'s name'], ['untrustedCertificate', 'This computer does not trust']]) {
        await standIn.setAnswer(setup, 'check_connection', { ok: { cause } });
        await driver.logInThroughSetup(setup, { serverUrl: 'https://backup.example.com', username: 'admin', password: 'secret' });
        await driver.waitForSetupError(setup);
        await setup.waitForFunction((text) => document.getElementById('setup-error-hint').textContent.startsWith(text), {}, start);
        await setup.evaluate(() => document.activeElement.blur());
        await shoot(setup, `setup-${cause}`);
      }
    });
  }
});
