// Settings' "Keep old backups": drawn from the stored policy, previewed with
// the form's values before anything is saved, saved field by field with
// "Saved", and a policy that keeps nothing refused before any call.
'use strict';
const assert = require('node:assert/strict');
const path = require('node:path');
const { describe, test } = require('node:test');
const { usePageHarness } = require('./support/harness');
const { standIn } = require('./support/stand_in_core');
const fixtures = require('./support/fixtures');

describe('keep old backups', () => {
  const harness = usePageHarness();
  const stored = {
    ...fixtures.syncSettings, retention_enabled: false, keep_last: 3, keep_daily: 0, keep_weekly: 0, keep_monthly: 0, max_folder_mib: 0,
  };
  const plan = {
    remove: [
      { id: 1, version_id: 11, local_path: '/sync/s/db/2024-04-01/db.sql.gz', file_size: 1073741824, reason: '' },
      { id: 2, version_id: 12, local_path: '/sync/s/db/2024-04-02/db.sql.gz', file_size: 214748365, reason: '' },
    ],
    keep: [
      { id: 4, version_id: 14, local_path: '/sync/s/db/2024-05-01/db.sql.gz', file_size: 1024, reason: 'newest 2' },
      { id: 3, version_id: 13, local_path: '/sync/s/db/2024-04-03/db.sql.gz', file_size: 2048, reason: 'changed by you' },
    ],
  };
  const openSettings = () => harness.openAt('settings', {
    answers: fixtures.connectedAnswers({
      get_sync_settings: { ok: stored },
      preview_retention: { ok: plan },
      set_sync_setting: { ok: { ...stored, retention_enabled: true, keep_last: 2, keep_daily: 7 } },
    }),
  });
  const card = (page) => page.evaluate(() => ({
    policy: document.getElementById('ret-policy').checked,
    fieldsShown: !document.getElementById('ret-fields').hidden,
    keepLast: document.getElementById('ret-keep-last').value,
    error: document.getElementById('ret-error').hidden ? null : document.getElementById('ret-error').textContent,
    saved: !document.getElementById('ret-saved').hidden,
  }));
  const fill = (page, id, value) => page.$eval(`#${id}`, (input, text) => { input.value = text; }, value);

  test('previews the unsaved policy, then saves it field by field', async () => {
    const page = await openSettings();
    await page.waitForFunction(() => document.getElementById('ret-everything').checked);
    assert.deepEqual(await card(page), { policy: false, fieldsShown: false, keepLast: '3', error: null, saved: false });

    await page.click('#ret-policy');
    await fill(page, 'ret-keep-last', '2');
    await fill(page, 'ret-keep-daily', ' 7 ');
    await standIn.clearCalls(page);
    await page.click('#ret-preview-btn');
    await page.waitForFunction(() => document.querySelector('#ret-preview .retention-summary'));
    assert.deepEqual((await standIn.calls(page)).map((call) => [call.name, call.args]), [['preview_retention', {
      retention_enabled: true, keep_last: 2, keep_daily: 7, keep_weekly: 0, keep_monthly: 0, max_folder_mib: 0,
    }]]);
    const preview = await page.evaluate(() => ({
      summary: document.querySelector('#ret-preview .retention-summary').textContent,
      lists: [...document.querySelectorAll('#ret-preview details')].map((list) => ({
        title: list.querySelector('summary').textContent,
        lines: [...list.querySelectorAll('li')].map((li) => li.textContent),
      })),
    }));
    assert.deepEqual(preview, {
      summary: '2 file(s) would be removed (1.20 GB); 2 kept.',
      lists: [
        { title: 'Would be removed (2)', lines: ['/sync/s/db/2024-04-01/db.sql.gz — 1.00 GB', '/sync/s/db/2024-04-02/db.sql.gz — 204.80 MB'] },
        { title: 'Kept (2)', lines: ['/sync/s/db/2024-05-01/db.sql.gz — 1.0 KB — newest 2', '/sync/s/db/2024-04-03/db.sql.gz — 2.0 KB — changed by you'] },
      ],
    });
    await page.$$eval('#ret-preview details', (lists) => lists.forEach((list) => { list.open = true; }));
    const output = process.env.ZV_PAGE_OUTPUT;
    if (output) {
      await page.setViewport({ width: 1320, height: 820 });
      await page.$eval('#ret-preview', (node) => node.scrollIntoView({ block: 'center' }));
      await page.screenshot({ path: path.join(output, 'retention-preview-1320x820.png') });
    }

    await standIn.clearCalls(page);
    await page.click('#ret-save-btn');
    await page.waitForFunction(() => !document.getElementById('ret-saved').hidden);
    assert.deepEqual((await standIn.callsOf(page, 'set_sync_setting')).map((call) => [call.args.name, call.args.value]), [
      ['keep_last', 2], ['keep_daily', 7], ['keep_weekly', 0], ['keep_monthly', 0], ['max_folder_mib', 0], ['retention_enabled', true],
    ]);
    assert.deepEqual(await card(page), { policy: true, fieldsShown: true, keepLast: '2', error: null, saved: true });
  });

  test('a policy that keeps nothing, or a count that is no number, is refused before any call', async () => {
    const page = await openSettings();
    await page.waitForFunction(() => document.getElementById('ret-everything').checked);
    await page.click('#ret-policy');
    for (const [id, text] of [['ret-keep-last', '0'], ['ret-keep-weekly', 'four']]) {
      await fill(page, 'ret-keep-last', '3');
      await fill(page, id, text);
      await standIn.clearCalls(page);
      await page.click('#ret-save-btn');
      await page.click('#ret-preview-btn');
      assert.equal((await card(page)).error, 'Enter each count as a whole number (keep the newest: at least 1).');
      assert.deepEqual((await standIn.calls(page)).filter((call) => ['set_sync_setting', 'preview_retention'].includes(call.name)), []);
      await fill(page, id, '0');
    }
  });
});
