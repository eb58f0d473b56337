// Keyboard use: every button and navigation item can be reached with Tab, is
// usable with Enter and Space, and shows where the focus is.
'use strict';
const assert = require('node:assert/strict');
const { describe, test } = require('node:test');
const { usePageHarness } = require('./support/harness');
const { standIn } = require('./support/stand_in_core');
const driver = require('./support/page_driver');
const fixtures = require('./support/fixtures');

// Presses Tab until the focus comes back round (or `limit` presses), naming
// each element reached and whether its focus ring shows.
async function tabRound(page, limit = 120) {
  const seen = [];
  for (let i = 0; i < limit; i++) {
    await page.keyboard.press('Tab');
    const focused = await page.evaluate(() => {
      const element = document.activeElement;
      if (!element || element === document.body) return null;
      const style = getComputedStyle(element);
      const name = element.id || element.dataset.page || (element.classList.contains('folder-btn') ? 'folder-btn' : '') ||
        (element.classList.contains('log-run') ? 'log-run' : '') ||
        (element.closest('#files-tbody') ? 'file-row' : element.tagName);
      return { name, ring: style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2 };
    });
    if (focused === null) continue;
    if (seen.length > 0 && focused.name === seen[0].name && seen.length > 1) break;
    seen.push(focused);
  }
  return seen;
}

describe('keyboard', () => {
  const harness = usePageHarness();

  test('Tab reaches the navigation and the top bar, each with a visible focus ring', async () => {
    const page = await harness.open({ answers: fixtures.connectedAnswers() });
    await driver.waitForDashboard(page);
    const reached = await tabRound(page);
    const names = reached.map((entry) => entry.name);
    for (const name of ['dashboard', 'files', 'log', 'settings', 'sync-now-btn', 'open-folder-btn']) {
      assert.ok(names.includes(name), `${name} is reachable (reached: ${names.join(', ')})`);
    }
    assert.deepEqual(reached.filter((entry) => !entry.ring), [], 'every focused element shows its ring');
  });

  test('Enter and Space on navigation items open their pages', async () => {
    const page = await harness.open({ answers: fixtures.connectedAnswers() });
    await driver.waitForDashboard(page);
    await page.focus('.nav-item[data-page="files"]');
    await page.keyboard.press('Enter');
    await driver.waitForPageIdle(page, 'files');
    assert.equal(await driver.textOf(page, '#page-title'), 'Local Files');
    await page.focus('.nav-item[data-page="log"]');
    await page.keyboard.press('Space');
    await driver.waitForPageIdle(page, 'log');
    assert.equal(await driver.textOf(page, '#page-title'), 'Sync Log');
    await page.focus('#sync-now-btn');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__standIn.state.calls.some((call) => call.name === 'trigger_sync'));
  });

  test('Local Files: the table is one Tab stop; arrows move between rows, Enter opens the folder; Next scrolls to the top', async () => {
    const page = await harness.open({ answers: fixtures.connectedAnswers() });
    await page.setViewport({ width: 960, height: 640 });
    await driver.waitForDashboard(page);
    await driver.goToPage(page, 'files');
    const round = await tabRound(page, 60);
    const names = round.map((entry) => entry.name);
    assert.ok(names.includes('files-server-filter') && names.includes('files-search'));
    assert.equal(names.filter((name) => name === 'file-row').length, 1, JSON.stringify(names));
    assert.equal(names.filter((name) => name === 'folder-btn').length, 0);
    assert.ok(round.find((entry) => entry.name === 'file-row').ring, 'the row shows where the focus is');
    assert.ok(names.includes('files-next'));
    assert.ok(!names.includes('files-prev'), 'a disabled Prev takes no focus');

    await page.focus('#files-tbody tr[tabindex="0"]');
    for (const key of ['ArrowDown', 'ArrowDown', 'ArrowUp', 'End']) await page.keyboard.press(key);
    assert.equal(await page.evaluate(() => [...document.querySelectorAll('#files-tbody tr')].indexOf(document.activeElement)), 49);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__standIn.state.calls.some((call) => call.name === 'open_folder'));
    const [opened] = await standIn.callsOf(page, 'open_folder');
    const files = fixtures.syncedFiles(51);
    assert.equal(opened.args.path, files[49].local_path.split('/').slice(0, -1).join('/'));

    await page.focus('#files-next');
    await page.keyboard.press('Enter');
    await driver.waitForPageIdle(page, 'files');
    await page.waitForFunction(() => document.getElementById('files-page-info').textContent === 'Showing 51–51 of 51');
    const top = await page.evaluate(() => document.getElementById('page-files').getBoundingClientRect().top
      - document.querySelector('.content').getBoundingClientRect().top);
    assert.ok(top >= -1, `the list starts at its top (${top})`);
  });

  test('Enter in the Settings password field saves', async () => {
    const page = await harness.open({ answers: fixtures.connectedAnswers() });
    await driver.waitForDashboard(page);
    await driver.goToPage(page, 'settings');
    await driver.typeInto(page, '#cfg-password', 'new-secret');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__standIn.state.calls.some((call) => call.name === 'save_app_config'));
    const [save] = await standIn.callsOf(page, 'save_app_config');
    assert.equal(save.args.password, 'new-secret');
  });

  test('Sync Log rows with errors, and the Settings buttons, are reachable', async () => {
    const page = await harness.open({ answers: fixtures.connectedAnswers() });
    await driver.waitForDashboard(page);
    await driver.goToPage(page, 'log');
    const logNames = (await tabRound(page)).map((entry) => entry.name);
    assert.equal(logNames.filter((name) => name === 'log-run').length, 2, 'the two runs with errors');
    await driver.goToPage(page, 'settings');
    const settingsNames = (await tabRound(page)).map((entry) => entry.name);
    for (const name of ['cfg-server-url', 'cfg-username', 'cfg-password', 'cfg-sync-path', 'cfg-interval', 'settings-save-btn', 'settings-disconnect-btn']) {
      assert.ok(settingsNames.includes(name), `${name} is reachable`);
    }
    await page.focus('#settings-save-btn');
    await page.keyboard.press('Enter');
    assert.equal(await driver.textOf(page, '#settings-error'), 'Please enter your password to re-authenticate and save settings.');
  });

  test('the setup screen keeps Tab inside its card, and Enter in a field connects', async () => {
    const page = await harness.open({ answers: { get_app_config: { ok: fixtures.freshConfig }, save_app_config: { err: 'Invalid credentials' } } });
    await driver.waitForSetupScreen(page);
    const names = [...new Set((await tabRound(page, 20)).map((entry) => entry.name))];
    assert.deepEqual(names.sort(), ['s-interval', 's-password', 's-server-url', 's-sync-path', 's-sync-path-browse', 's-username', 'setup-save-btn'].sort());
    for (const [id, text] of [['s-server-url', 'https://backup.example.com'], ['s-username', 'admin'], ['s-password', 'secret']]) {
      await page.focus(`#${id}`);
      await page.keyboard.type(text);
    }
    await page.keyboard.press('Enter');
    assert.equal(await driver.waitForSetupError(page), 'Invalid credentials');
    assert.equal((await standIn.callsOf(page, 'save_app_config')).length, 1);
  });
});
