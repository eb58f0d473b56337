// The old versions a run's retention removed: told under the run's result in
// the Sync Log and after the dashboard's last-sync line, the run's own message
// unchanged; nothing is told for a run that removed none.
'use strict';
const assert = require('node:assert/strict');
const { describe, test } = require('node:test');
const { usePageHarness } = require('./support/harness');
const driver = require('./support/page_driver');
const fixtures = require('./support/fixtures');

describe('removals of old versions', () => {
  const harness = usePageHarness();
  const message = 'Downloaded 3 file(s) (5.9 KB) — 0 error(s)';
  const runs = [
    { id: 8, started_at: '2024-05-01 13:45:00', finished_at: '2024-05-01 13:45:10', files_downloaded: 3, bytes_downloaded: 6000,
      errors: 0, message, files_removed: 1234, bytes_removed: 1288490189 },
    { id: 7, started_at: '2024-05-01 13:30:00', finished_at: '2024-05-01 13:30:42', files_downloaded: 1, bytes_downloaded: 1048576,
      errors: 0, message: 'Downloaded 1 file(s) (1.00 MB) — 0 error(s)', files_removed: 0, bytes_removed: 0 },
  ];

  test('the Sync Log tells each run\'s removals under its result', async () => {
    const page = await harness.openAt('log', { answers: fixtures.connectedAnswers({ get_sync_log: { ok: runs } }) });
    const results = await page.$$eval('#log-tbody tr.log-run', (rows) => rows.map((row) => ({
      message: row.cells[5].firstChild.textContent,
      note: row.cells[5].querySelector('.removal-note')?.textContent ?? null,
    })));
    assert.deepEqual(results, [
      { message, note: 'Removed 1,234 old file(s) (1.20 GB)' },
      { message: 'Downloaded 1 file(s) (1.00 MB) — 0 error(s)', note: null },
    ]);
  });

  test('the dashboard adds the newest run\'s removals to its last-sync line', async () => {
    const page = await harness.openAt('dashboard', { answers: fixtures.connectedAnswers({ get_sync_log: { ok: runs } }) });
    await page.waitForFunction(() => document.getElementById('last-sync-banner').textContent.includes('Removed'));
    assert.equal(await driver.textOf(page, '#last-sync-banner'),
      `Last sync: 2024-05-01 13:45 — ${message} · Removed 1,234 old file(s) (1.20 GB)`);
  });
});
