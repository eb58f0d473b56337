// The Restore page: a feed chosen among the recorded ones, its versions
// newest first under day headings with time, size, type and state, "As of"
// jumping to the newest version at or before the date (focused, for the
// keyboard and screen readers), older pages on request, and "Save a copy…"
// that asks before replacing a file.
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

const feeds = [
  { server_id: 1, server_name: 'db-prod-01', app_name: 'postgres', newest_created_at: '2024-05-02T18:00:00Z', usual_interval_minutes: 360, state: 'on_time', late_by_minutes: null },
  { server_id: 2, server_name: 'web-stage-02', app_name: 'files', newest_created_at: null, usual_interval_minutes: null, state: 'unknown', late_by_minutes: null },
];

function version(id, createdAt, state, extra = {}) {
  return { id, version_id: id, created_at: createdAt, size: id * 1048576, type: 'database', file_name: `pg-${id}.sql.gz`, local_path: `/home/demo/Z/db-prod-01/postgres/${createdAt.substring(0, 10)}/pg-${id}.sql.gz`, state, archive_check: null, ...extra };
}

const newest = [
  version(6, '2024-05-02T18:00:00Z', 'intact'),
  version(5, '2024-05-02T12:00:00Z', 'damaged', { archive_check: 'damaged: gzip stream ends early' }),
  version(4, '2024-05-02T06:00:00Z', 'removed'),
];
const older = [version(3, '2024-05-01T18:00:00Z', 'missing'), version(2, '2024-05-01T12:00:00Z', 'here')];

const answers = (more = {}) => fixtures.connectedAnswers({
  get_backup_feeds: { ok: feeds },
  get_versions: {
    byArg: 'asOf',
    cases: { '2024-05-01 13:00': { ok: { asOfFound: true, versions: [older[1]], more: false, next: null } },
      '2020-01-01 00:00': { ok: { asOfFound: false, versions: [], more: false, next: null } } },
    otherwise: { byArg: 'afterId', cases: { 4: { ok: { versions: older, more: false, next: null } } }, otherwise: { ok: { versions: newest, more: true, next: { afterSeconds: 1714629600, afterId: 4 } } } },
  },
  ...more,
});

const rows = (page) => page.evaluate(() => [...document.querySelectorAll('#restore-list .restore-day')].map((day) => [
  day.querySelector('h3').textContent,
  ...[...day.querySelectorAll('.restore-version')].map((item) => [...item.children].slice(0, 5).map((part) => part.textContent).join(' | ')),
]));

describe('restore page', () => {
  const harness = usePageHarness();

  test('versions newest first under their days, older ones on request, states as badges', async () => {
    const page = await harness.openAt('restore', { answers: answers() });
    assert.deepEqual(await rows(page), [
      ['2024-05-02', '18:00 | pg-6.sql.gz | 6.00 MB | database | intact', '12:00 | pg-5.sql.gz | 5.00 MB | database | damaged', '06:00 | pg-4.sql.gz | 4.00 MB | database | removed by retention'],
    ]);
    assert.deepEqual((await standIn.callsOf(page, 'get_versions')).map((call) => call.args), [{ serverId: 1, appName: 'postgres', limit: 100 }]);
    // A removed version cannot be copied or shown; the damaged one says why.
    assert.deepEqual(await page.$$eval('#restore-list .restore-version', (items) => items.map((item) => [...item.querySelectorAll('button')].map((b) => b.disabled))), [[false, false], [false, false], [true, true]]);
    assert.equal(await page.$eval('.restore-version[data-version-id="5"]', (item) => item.title), 'damaged: gzip stream ends early');

    await driver.clickAndWait(page, '#restore-more', 'restore');
    await page.waitForFunction(() => document.querySelectorAll('#restore-list .restore-version').length === 5);
    assert.equal((await rows(page))[1][0], '2024-05-01');
    assert.equal(await driver.isShown(page, '#restore-more'), false);
  });

  test('As of jumps to the newest version at or before it, focused; none that old says so', async () => {
    const page = await harness.openAt('restore', { answers: answers() });
    await page.$eval('#restore-as-of', (input) => { input.value = '2024-05-01T13:00'; });
    await page.click('#restore-as-of-form button[type="submit"]');
    await page.waitForFunction(() => document.activeElement?.dataset?.versionId === '2');
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), '12:00, pg-2.sql.gz, 2.00 MB, here');
    assert.equal(await page.$eval('.restore-version[data-version-id="2"]', (item) => item.classList.contains('restore-picked')), true);

    await page.$eval('#restore-as-of', (input) => { input.value = '2020-01-01T00:00'; });
    await page.focus('#restore-as-of');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelector('#restore-list .restore-empty'));
    assert.equal(await driver.textOf(page, '#restore-list'), 'No version is as old as 2020-01-01 00:00.');
  });

  test('Save a copy… asks before replacing a file, and says where the copy went', async () => {
    const exists = { err: 'pg-6.sql.gz already exists in /tmp/out' };
    const page = await harness.openAt('restore', {
      chosenFolder: '/tmp/out',
      answers: answers({ save_version_copy: { byArg: 'overwrite', cases: { true: { ok: { path: '/tmp/out/pg-6.sql.gz' } } }, otherwise: exists } }),
    });
    await page.click('.restore-version[data-version-id="6"] button:last-child');
    await page.waitForFunction(() => document.getElementById('restore-status').textContent.startsWith('Saved'));
    assert.equal(await driver.textOf(page, '#restore-status'), 'Saved /tmp/out/pg-6.sql.gz');
    assert.deepEqual(await page.evaluate(() => window.__standIn.state.confirms), ['pg-6.sql.gz already exists in /tmp/out. Replace it?']);
    assert.deepEqual((await standIn.callsOf(page, 'save_version_copy')).map((call) => call.args), [
      { versionId: 6, toFolder: '/tmp/out' }, { versionId: 6, toFolder: '/tmp/out', overwrite: true }]);
  });

  for (const size of [{ width: 1320, height: 820 }, { width: 960, height: 640 }]) {
    test(`${size.width}x${size.height}: the page drawn without overflow`, async () => {
      const page = await harness.openAt('restore', { viewport: size, answers: answers() });
      await driver.waitForTransitionsToEnd(page);
      await page.screenshot({ path: path.join(testOutputDir(), `${size.width}x${size.height}-restore.png`) });
      assert.deepEqual(await layoutProblems(page), []);
    });
  }
});
