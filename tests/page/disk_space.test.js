// The space kept free on disk: Settings' field (empty for automatic, 0 for
// none, each change one set_sync_setting call) and the problem banner's
// versions left for want of that space, with their hint and "Open folder".
'use strict';
const assert = require('node:assert/strict');
const { describe, test } = require('node:test');
const { usePageHarness } = require('./support/harness');
const { standIn } = require('./support/stand_in_core');
const driver = require('./support/page_driver');
const fixtures = require('./support/fixtures');
const path = require('node:path');
const { testOutputDir } = require('./support/browser');
const { layoutProblems } = require('./support/layout_checks');

const refusal = 'Not enough disk space: big.sql needs 3.00 GB, 2.50 GB free, 2.00 GB kept free';
const shortRun = {
  id: 12, started_at: '2024-05-01 15:00:00', finished_at: '2024-05-01 15:00:09', files_downloaded: 4, bytes_downloaded: 4096,
  errors: 3, message: 'Downloaded 4 file(s) (4.0 KB) — 3 error(s)',
};

describe('disk space kept free', () => {
  const harness = usePageHarness();

  test('the banner groups the versions left for space with their hint and opens the sync folder', async () => {
    const page = await harness.openAt('dashboard', {
      answers: fixtures.connectedAnswers({
        get_sync_log: { ok: [shortRun, ...fixtures.runs] },
        get_sync_problems: { byArg: 'logId', cases: { 12: { ok: [{ cause: refusal, kind: 'version', count: 3, example: 'big.sql', cause_kind: 'disk_reserve' }] } }, otherwise: { ok: [] } },
      }),
    });
    await page.waitForFunction(() => !document.getElementById('run-problem-banner').hidden);
    const banner = await page.evaluate(() => {
      const root = document.getElementById('run-problem-banner');
      return {
        text: root.querySelector('.cause-text').textContent,
        facts: root.querySelector('.cause-facts').textContent,
        hint: root.querySelector('.cause-hint').textContent,
        actions: [...root.querySelectorAll('.problem-actions button')].map((button) => button.textContent.trim()),
      };
    });
    assert.equal(banner.text, refusal);
    assert.equal(banner.facts, ' — 3 versions, for example big.sql');
    assert.match(banner.hint, /^These backups would leave less free space on the disk than Settings keeps free\./);
    assert.deepEqual(banner.actions, ['Open folder', 'Show details', 'Retry now']);

    await standIn.clearCalls(page);
    await page.click('#problem-open-folder-btn');
    await page.waitForFunction(() => window.__standIn.state.calls.some((call) => call.name === 'open_folder'));
    assert.deepEqual((await standIn.calls(page)).map((call) => [call.name, call.args]),
      [['get_disk_usage', {}], ['open_folder', { path: '/home/demo/Documents/ZorvaneBackups' }]]);
  });

  test('the field shows automatic as empty, applies a count, automatic again, and refuses other text', async () => {
    const page = await harness.openAt('settings', {
      answers: fixtures.connectedAnswers({
        get_app_config: { ok: { ...fixtures.connectedConfig, min_free_mib: null } },
        set_sync_setting: { sequence: [{ ok: { min_free_mib: 512 } }, { ok: { min_free_mib: null } }, { err: 'DB error: database is locked' }] },
        get_sync_settings: { ok: { min_free_mib: 4096 } },
      }),
    });
    const field = () => page.evaluate(() => {
      const input = document.getElementById('cfg-min-free');
      const box = document.getElementById('disk-reserve-error');
      return { value: input.value, placeholder: input.placeholder, error: box.hidden ? null : box.textContent };
    });
    assert.deepEqual(await field(), { value: '', placeholder: 'automatic', error: null });
    assert.equal(await page.$eval('label[for="cfg-min-free"]', (label) => label.textContent), 'Keep free on disk');

    const enter = async (text) => {
      await page.$eval('#cfg-min-free', (input, value) => {
        input.value = value;
        input.dispatchEvent(new Event('change'));
      }, text);
    };
    await standIn.clearCalls(page);
    await enter(' 512 ');
    await page.waitForFunction(() => document.getElementById('cfg-min-free').value === '512');
    await enter('');
    await page.waitForFunction(() => window.__standIn.state.calls.filter((call) => call.name === 'set_sync_setting').length === 2);
    await page.waitForFunction(() => document.getElementById('cfg-min-free').value === '');
    assert.deepEqual((await standIn.callsOf(page, 'set_sync_setting')).map((call) => call.args),
      [{ name: 'min_free_mib', value: 512 }, { name: 'min_free_mib', value: null }]);

    for (const text of ['lots', '-5', '1.5']) {
      await enter(text);
      assert.deepEqual(await field(), {
        value: text, placeholder: 'automatic',
        error: 'Enter the space to keep free as a whole number of MiB (0 = none), or leave the field empty for automatic.',
      });
    }
    assert.equal((await standIn.callsOf(page, 'set_sync_setting')).length, 2, 'nothing sent for text that is no count');

    // The core's refusal in its own words; the field shows what the core has.
    await enter('100');
    await page.waitForFunction(() => !document.getElementById('disk-reserve-error').hidden);
    await page.waitForFunction(() => document.getElementById('cfg-min-free').value === '4096');
    assert.equal((await field()).error, 'Error: DB error: database is locked');
  });

  for (const size of [{ width: 1320, height: 820 }, { width: 960, height: 640 }]) {
    test(`${size.width}x${size.height}: the banner and the field, drawn without overflow`, async () => {
      const page = await harness.openAt('dashboard', {
        viewport: size,
        answers: fixtures.connectedAnswers({
          get_app_config: { ok: { ...fixtures.connectedConfig, min_free_mib: 2048 } },
          get_sync_log: { ok: [shortRun, ...fixtures.runs] },
          get_sync_problems: { byArg: 'logId', cases: { 12: { ok: [{ cause: refusal, kind: 'version', count: 3, example: 'big.sql', cause_kind: 'disk_reserve' }] } }, otherwise: { ok: [] } },
        }),
      });
      await page.waitForFunction(() => !document.getElementById('run-problem-banner').hidden);
      const shoot = async (name) => {
        await driver.waitForTransitionsToEnd(page);
        await page.screenshot({ path: path.join(testOutputDir(), `${size.width}x${size.height}-${name}.png`) });
        assert.deepEqual(await layoutProblems(page), [], name);
      };
      await shoot('disk-space-banner');
      await driver.goToPage(page, 'settings');
      await page.$eval('#cfg-min-free', (input) => input.scrollIntoView({ block: 'center' }));
      assert.equal(await page.$eval('#cfg-min-free', (input) => input.value), '2048');
      await shoot('disk-space-setting');
    });
  }
});
