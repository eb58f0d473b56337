// The dashboard's Backup Feeds: shown once the core knows a feed, late feeds
// first as the core sends them, each with its newest backup, its usual
// interval and its state.
'use strict';
const assert = require('node:assert/strict');
const path = require('node:path');
const { describe, test } = require('node:test');
const { usePageHarness } = require('./support/harness');
const { testOutputDir } = require('./support/browser');
const driver = require('./support/page_driver');
const fixtures = require('./support/fixtures');
const { layoutProblems } = require('./support/layout_checks');

const feeds = [
  { server_id: 2, server_name: 'web-stage-02', app_name: 'files', newest_created_at: '2024-04-28T02:00:00Z', usual_interval_minutes: 1440, state: 'late', late_by_minutes: 1500 },
  { server_id: 1, server_name: 'db-prod-01', app_name: 'postgres', newest_created_at: '2024-05-01T12:00:00Z', usual_interval_minutes: 360, state: 'on_time', late_by_minutes: null },
  { server_id: 1, server_name: 'db-prod-01', app_name: 'redis', newest_created_at: '2024-05-01T11:15:00Z', usual_interval_minutes: 45, state: 'on_time', late_by_minutes: null },
  { server_id: 3, server_name: 'files-dev-03', app_name: 'nas', newest_created_at: null, usual_interval_minutes: null, state: 'unknown', late_by_minutes: null },
];

describe('backup feeds', () => {
  const harness = usePageHarness();
  const rows = (page) => page.evaluate(() => [...document.querySelectorAll('#feeds-tbody tr')].map((row) => [...row.cells].map((cell) => cell.textContent)));

  test('each feed is a row, late ones first; no feeds, or a core without the command, shows no card', async () => {
    const page = await harness.openAt('dashboard', { answers: fixtures.connectedAnswers({ get_backup_feeds: { ok: feeds } }) });
    await page.waitForFunction(() => !document.getElementById('feeds-card').hidden);
    assert.deepEqual(await rows(page), [
      // Its server's agent is offline, and never reported: that is said.
      ['web-stage-02', 'files', '2024-04-28 02:00', '1 d', 'late by 1 d 1 hagent offline'],
      ['db-prod-01', 'postgres', '2024-05-01 12:00', '6 h', 'on time'],
      ['db-prod-01', 'redis', '2024-05-01 11:15', '45 min', 'on time'],
      ['files-dev-03', 'nas', '—', '—', 'no backups yet'],
    ]);

    // A late feed of a server whose agent is online has no reason to show;
    // one whose agent reported before it stopped says when.
    const stopped = await harness.openAt('dashboard', { answers: fixtures.connectedAnswers({
      get_backup_feeds: { ok: [{ ...feeds[0], server_id: 1 }, { ...feeds[0], server_id: 4, server_name: 'nas-04' }] },
      fetch_servers: { ok: [...fixtures.servers, { ...fixtures.servers[1], id: 4, name: 'nas-04', agent_status: 'offline', last_heartbeat: '2024-04-27T23:50:00Z' }] },
    }) });
    await driver.waitForPageIdle(stopped, 'dashboard');
    assert.deepEqual((await rows(stopped)).map((row) => row[4]), ['late by 1 d 1 h', 'late by 1 d 1 hagent offline, last heard from 2024-04-27 23:50']);

    const empty = await harness.openAt('dashboard', { answers: fixtures.connectedAnswers({ get_backup_feeds: { ok: [] } }) });
    await driver.waitForPageIdle(empty, 'dashboard');
    assert.equal(await empty.$eval('#feeds-card', (card) => card.hidden), true);
    const older = await harness.openAt('dashboard', { answers: fixtures.connectedAnswers() });
    await driver.waitForPageIdle(older, 'dashboard');
    assert.equal(await older.$eval('#feeds-card', (card) => card.hidden), true);
  });

  for (const size of [{ width: 1320, height: 820 }, { width: 960, height: 640 }]) {
    test(`${size.width}x${size.height}: the card drawn without overflow`, async () => {
      const page = await harness.openAt('dashboard', { viewport: size, answers: fixtures.connectedAnswers({ get_backup_feeds: { ok: feeds } }) });
      await page.waitForFunction(() => !document.getElementById('feeds-card').hidden);
      await page.$eval('#feeds-card', (card) => card.scrollIntoView({ block: 'center' }));
      await driver.waitForTransitionsToEnd(page);
      await page.screenshot({ path: path.join(testOutputDir(), `${size.width}x${size.height}-backup-feeds.png`) });
      assert.deepEqual(await layoutProblems(page), []);
    });
  }
});
