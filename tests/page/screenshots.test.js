// Screenshots of the splash, the setup screen and the four pages at the window's
// default and minimum sizes, for a person to look at, with the checks a machine
// can make: nothing overflows its box or runs into its neighbour.
'use strict';
const assert = require('node:assert/strict');
const path = require('node:path');
const { describe, test } = require('node:test');
const { usePageHarness, sleep } = require('./support/harness');
const { testOutputDir } = require('./support/browser');
const { standIn } = require('./support/stand_in_core');
const driver = require('./support/page_driver');
const fixtures = require('./support/fixtures');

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

// Elements whose text must fit their box, and elements that may cut it with an ellipsis.
const MUST_FIT = [
  '.nav-item', '.sidebar-name', '.sidebar-version', '.btn', '.page-title', '.stat-label', '.stat-value', '.stat-sub',
  '.card-head', '.table th', '.badge', '.field label', '.files-count', '.pager-info', '.splash-status', '.splash-title',
  '.splash-version', '.setup-head', '#sync-progress-figures',
].join(', ');

async function layoutProblems(page) {
  return page.evaluate((mustFit) => {
    const problems = [];
    const shown = (element) => element.getClientRects().length > 0;
    const root = document.documentElement;
    if (root.scrollWidth > root.clientWidth) problems.push(`the window scrolls sideways (${root.scrollWidth} > ${root.clientWidth})`);
    const content = document.querySelector('.content');
    if (shown(content) && content.scrollWidth > content.clientWidth) problems.push(`the content area scrolls sideways (${content.scrollWidth} > ${content.clientWidth})`);
    for (const element of document.querySelectorAll(mustFit)) {
      if (!shown(element)) continue;
      if (element.scrollWidth > element.clientWidth + 1 || element.scrollHeight > element.clientHeight + 1) {
        problems.push(`"${element.textContent.trim().slice(0, 40)}" (${element.className || element.id}) overflows its box`);
      }
    }
    // Neighbours in a row must not run into each other.
    for (const row of ['.topbar', '.tool-row', '.pager', '.stat-cards', '.button-row', '.field-row', '.splash-loader', '.splash']) {
      for (const container of document.querySelectorAll(row)) {
        const boxes = [...container.children].filter((child) => shown(child) && getComputedStyle(child).position !== 'absolute')
          .map((child) => [child, child.getBoundingClientRect()]);
        for (let i = 0; i < boxes.length; i++) {
          for (let j = i + 1; j < boxes.length; j++) {
            const [a, ra] = boxes[i];
            const [b, rb] = boxes[j];
            const overlap = ra.left < rb.right - 0.5 && rb.left < ra.right - 0.5 && ra.top < rb.bottom - 0.5 && rb.top < ra.bottom - 0.5;
            if (overlap) problems.push(`${a.className || a.id} overlaps ${b.className || b.id} in ${row}`);
          }
        }
      }
    }
    return problems;
  }, MUST_FIT);
}

describe('screenshots', () => {
  const harness = usePageHarness();
  const out = testOutputDir();

  for (const size of SIZES) {
    const tag = `${size.width}x${size.height}`;
    const shoot = async (page, name) => {
      await sleep(150); // let transitions settle
      await page.screenshot({ path: path.join(out, `${tag}-${name}.png`) });
      assert.deepEqual(await layoutProblems(page), [], `${name} at ${tag}`);
    };

    test(`${tag}: splash and setup`, async () => {
      const splash = await harness.open({ viewport: size, answers: { get_app_config: { hold: true } } });
      await sleep(900);
      await shoot(splash, 'splash');

      const setup = await harness.open({ viewport: size, answers: { get_app_config: { ok: fixtures.freshConfig }, save_app_config: { err: 'Network error: Could not resolve host: backup.example.invalid (the server address may be mistyped)' } } });
      await driver.logInThroughSetup(setup, { serverUrl: 'http://backup.example.invalid/zorvane_solution/server/public', username: 'admin', password: 'secret' });
      await driver.waitForSetupError(setup);
      await setup.evaluate(() => document.activeElement.blur());
      await shoot(setup, 'setup');
      const card = await setup.$eval('.setup-card', (element) => element.getBoundingClientRect().toJSON());
      assert.ok(card.top >= 0 && card.bottom <= size.height, 'the whole setup card fits the window');
    });

    test(`${tag}: dashboard (with a run in progress), local files, sync log, settings`, async () => {
      const page = await harness.open({ viewport: size, answers: busyAnswers() });
      await driver.waitForDashboard(page);
      await standIn.emit(page, 'sync-progress', {
        bytes_done: 734003200, bytes_known: 2147483648, current_file: 'customer-database-full-backup-2024-05-01.sql.gz',
        finished: false, versions_done: 7, versions_known: 23,
      });
      await shoot(page, 'dashboard');
      await standIn.emit(page, 'sync-progress', { bytes_done: 0, bytes_known: 0, current_file: '', finished: true, versions_done: 0, versions_known: 0 });

      await driver.goToPage(page, 'files');
      await shoot(page, 'files');

      await driver.goToPage(page, 'log');
      await page.click('#log-tbody tr.has-failures');
      await page.waitForSelector('#log-tbody .failure-lines');
      await page.evaluate(() => document.activeElement.blur());
      await shoot(page, 'log');

      await driver.goToPage(page, 'settings');
      await page.click('#settings-save-btn');
      await page.evaluate(() => document.activeElement.blur());
      await shoot(page, 'settings');
    });
  }
});
