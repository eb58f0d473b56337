// Sync Log: the run rows, and the failure lines a run with errors opens to.
'use strict';
const assert = require('node:assert/strict');
const { describe, test } = require('node:test');
const { usePageHarness } = require('./support/harness');
const { standIn } = require('./support/stand_in_core');
const driver = require('./support/page_driver');
const fixtures = require('./support/fixtures');

describe('sync log', () => {
  const harness = usePageHarness();

  const logPageWith = (overrides = {}) => harness.openAt('log', { answers: fixtures.connectedAnswers(overrides) });
  const detail = (page) => page.evaluate(() => [...document.querySelectorAll('#log-tbody tr.log-failures')].map((row) => ({
    after: row.previousElementSibling.cells[0].textContent,
    text: row.cells[0].innerText.trim(),
    lines: [...row.querySelectorAll('li')].map((li) => li.textContent),
  })));
  const waitForDetail = (page) => page.waitForFunction(() => {
    const row = document.querySelector('#log-tbody tr.log-failures');
    return row && row.textContent !== 'Loading…';
  });

  test('one row per run in the order received: times, counts, badges, result', async () => {
    const page = await logPageWith();
    assert.deepEqual((await standIn.callsOf(page, 'get_sync_log')).map((call) => call.args), [{ limit: 100 }]);
    assert.deepEqual(await driver.readTable(page, 'log-tbody'), [
      ['2024-05-01 14:00', '—', '0', '0 B', '0', '—'],
      ['2024-05-01 13:45', '2024-05-01 13:45', '3', '5.9 KB', '0', 'Downloaded 3 file(s) (5.9 KB) — 0 error(s)'],
      ['2024-05-01 13:30', '2024-05-01 13:30', '1', '1.00 MB', '2 errors', 'Downloaded 1 file(s) (1.00 MB) — 2 error(s)'],
      ['2024-05-01 13:15', '2024-05-01 13:15', '0', '0 B', '1 errors', 'Failed to fetch servers: Network error: Connection refused'],
      ['2024-05-01 13:00', '2024-05-01 13:00', '0', '0 B', '0', '—'],
    ]);
    const looks = await page.$$eval('#log-tbody tr', (rows) => rows.map((row) => ({
      finishedMuted: row.cells[1].querySelector('.muted') !== null,
      badge: row.cells[4].querySelector('.badge').className,
      result: [getComputedStyle(row.cells[5]).fontSize, getComputedStyle(row.cells[5]).color].join(' '),
      opens: row.getAttribute('role') === 'button' && row.tabIndex === 0,
    })));
    assert.deepEqual(looks.map((row) => [row.finishedMuted, row.badge, row.opens]), [
      [true, 'badge badge-green', false],
      [false, 'badge badge-green', false],
      [false, 'badge badge-red', true],
      [false, 'badge badge-red', true],
      [false, 'badge badge-green', false],
    ]);
    assert.ok(looks.every((row) => row.result === '13px rgb(80, 80, 80)'));
  });

  test('no runs: "No sync runs yet"; an error: one red row with its text', async () => {
    const page = await logPageWith({ get_sync_log: { ok: [] } });
    assert.deepEqual(await driver.readTable(page, 'log-tbody'), [['No sync runs yet']]);
    await standIn.setAnswer(page, 'get_sync_log', { err: 'DB error: unable to open database file' });
    await driver.goToPage(page, 'dashboard');
    await driver.goToPage(page, 'log');
    assert.deepEqual(await driver.readTable(page, 'log-tbody'), [['DB error: unable to open database file']]);
    assert.equal(await page.$eval('#log-tbody tr', (row) => [row.className, row.cells[0].colSpan].join()), 'error-row,6');
  });

  test('a run with errors opens on click to its failures grouped by cause and closes again', async () => {
    const page = await logPageWith();
    await page.click('#log-tbody tr:nth-child(3)');
    await waitForDetail(page);
    const causes = [
      'Network error: Operation timed out — 1 version, for example db-2024-05-01.sql.gz',
      'Error fetching backups: Request failed — 1 server, for example web-stage-02',
    ];
    const [shown] = await detail(page);
    assert.equal(shown.after, '2024-05-01 13:30');
    assert.deepEqual(shown.lines.map((line) => line.replace(/(The server could not be reached|The sync folder).*$/, '')), causes);
    assert.match(shown.text, /^WHY THIS RUN FAILED\nNetwork error: Operation timed out — 1 version, for example db-2024-05-01.sql.gz\nThe server could not be reached: /);
    assert.deepEqual((await standIn.callsOf(page, 'get_sync_problems')).map((call) => call.args), [{ logId: 7 }]);
    assert.equal(await page.$eval('#log-tbody tr:nth-child(3)', (row) => row.getAttribute('aria-expanded')), 'true');
    await page.click('#log-tbody tr:nth-child(3)');
    assert.deepEqual(await detail(page), []);
    assert.equal(await page.$eval('#log-tbody tr:nth-child(3)', (row) => row.getAttribute('aria-expanded')), 'false');
  });

  test('Enter and Space open a run; without kept lines it says so; an error shows its text', async () => {
    const page = await logPageWith();
    await page.focus('#log-tbody tr:nth-child(4)');
    await page.keyboard.press('Enter');
    await waitForDetail(page);
    assert.deepEqual(await detail(page), [{ after: '2024-05-01 13:15', text: 'No details were kept for this run beyond its result.', lines: [] }]);
    await page.keyboard.press('Space');
    assert.deepEqual(await detail(page), []);

    await standIn.setAnswer(page, 'get_sync_problems', { err: 'DB error: unable to open database file' });
    await page.keyboard.press('Space');
    await waitForDetail(page);
    const [shown] = await detail(page);
    assert.equal(shown.text, 'DB error: unable to open database file');
    assert.equal(await page.$eval('#log-tbody .failure-error', (element) => getComputedStyle(element).color), 'rgb(197, 15, 31)');
    assert.equal(await page.evaluate(() => window.scrollY), 0, 'Space does not scroll the page');
  });

  test('failure lines and messages with markup are shown literally', async () => {
    const page = await logPageWith({
      get_sync_log: { ok: [{ ...fixtures.runs[2], message: '<img src=x onerror=alert(1)>' }] },
      get_sync_problems: { ok: [{ cause: 'Error fetching backups: <b>Request failed</b>', kind: 'listing', count: 1, example: '<b>x</b>' }] },
    });
    await page.click('#log-tbody tr');
    await waitForDetail(page);
    assert.deepEqual((await detail(page))[0].lines, ['Error fetching backups: <b>Request failed</b> — 1 server, for example <b>x</b>']);
    assert.equal((await driver.readTable(page, 'log-tbody'))[0][5], '<img src=x onerror=alert(1)>');
    assert.equal(await page.$$eval('#log-tbody b, #log-tbody img', (all) => all.length), 0);
    assert.deepEqual(await standIn.alerts(page), []);
  });
});
