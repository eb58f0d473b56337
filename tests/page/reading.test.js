// Reading comfort: every text on screen, in every state a person meets, stands
// out from what is really drawn behind it by 4.5:1 or more, and running text is
// at least 13 px. Measured at the window's default and minimum sizes, the
// content scrolled to its top and to its end.
'use strict';
const assert = require('node:assert/strict');
const { describe, test } = require('node:test');
const { usePageHarness } = require('./support/harness');
const driver = require('./support/page_driver');
const fixtures = require('./support/fixtures');
const { readingOf, lowContrast } = require('./support/reading_checks');

const SIZES = [{ width: 1320, height: 820 }, { width: 960, height: 640 }];
const MIN_BODY_PX = 13;

const failedRun = fixtures.runs[2];

// The states to read, each a function that opens the page in it.
const STATES = {
  'dashboard with a problem banner': (harness, viewport) => harness.openAt('dashboard', {
    viewport,
    answers: fixtures.connectedAnswers({ get_sync_log: { ok: [failedRun, ...fixtures.runs.filter((run) => run !== failedRun)] } }),
  }).then(async (page) => {
    await page.waitForFunction(() => !document.getElementById('run-problem-banner').hidden);
    return page;
  }),
  'local files': (harness, viewport) => harness.openAt('files', { viewport, answers: fixtures.connectedAnswers() }),
  'local files with copies missing or damaged': (harness, viewport) => harness.openAt('files', {
    viewport,
    answers: fixtures.connectedAnswers({
      verify_local_files: { ok: { checked: 51, missing: { count: 1, files: ['backup-002.tar.gz'] }, damaged: { count: 1, files: ['backup-003.tar.gz'] } } },
    }),
  }).then(async (page) => {
    await page.click('#check-local-btn');
    await page.waitForSelector('#local-check-repair-btn:not([hidden])');
    await page.waitForFunction(() => !document.getElementById('check-local-btn').disabled);
    return page;
  }),
  'sync log with a run opened': (harness, viewport) => harness.openAt('log', { viewport, answers: fixtures.connectedAnswers() }).then(async (page) => {
    // Run 7, the third row, failed: it opens to its failures.
    await page.click('#log-tbody tr:nth-child(3)');
    await page.waitForSelector('#log-tbody .failure-lines, #log-tbody .failure-title');
    return page;
  }),
  settings: (harness, viewport) => harness.openAt('settings', { viewport, answers: fixtures.connectedAnswers() }),
  'setup with an error': async (harness, viewport) => {
    const page = await harness.open({ viewport, answers: { get_app_config: { ok: fixtures.freshConfig }, save_app_config: { err: 'Network error: Connection refused' } } });
    await driver.logInThroughSetup(page, { serverUrl: 'http://backup.example.invalid', username: 'admin', password: 'secret' });
    await driver.waitForSetupError(page);
    return page;
  },
};

describe('reading comfort', () => {
  const harness = usePageHarness();

  for (const size of SIZES) {
    for (const [state, open] of Object.entries(STATES)) {
      test(`${size.width}x${size.height}: ${state}`, async () => {
        const page = await open(harness, size);
        await page.evaluate(() => document.activeElement?.blur());
        await driver.waitForTransitionsToEnd(page);
        const readings = [...await readingOf(page)];
        // The rest of a long page, scrolled into view.
        const scrolled = await page.evaluate(() => {
          const content = document.querySelector('.content');
          if (!content || content.scrollHeight <= content.clientHeight) return false;
          content.scrollTop = content.scrollHeight;
          return true;
        });
        if (scrolled) readings.push(...await readingOf(page));
        assert.ok(readings.length > 10, `texts were found (${readings.length})`);
        assert.deepEqual(lowContrast(readings), [], `${state}: texts under 4.5:1`);
        const small = readings.filter((reading) => reading.fontSize < MIN_BODY_PX && !reading.label)
          .map((reading) => `${reading.name} "${reading.text}": ${reading.fontSize}px`);
        assert.deepEqual([...new Set(small)], [], `${state}: running text under ${MIN_BODY_PX} px`);
      });
    }
  }
});
