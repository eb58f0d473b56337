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

  test('an opened run lists every file it could not sync, a hundred at a time, selectable and copied whole', async () => {
    const failed = Array.from({ length: 250 }, (_, i) => ({
      file_name: `dump-${i}.sql`, server_name: 'web-01', app_name: 'shop <b>', folder: `/home/demo/Sync/web-01/shop/2024-05-0${1 + (i % 3)}`,
      error: i < 4 ? 'Network error: error sending request for url (http://h/api/v1/desktop/backups/1/download)' : 'Not tried: the server stopped answering',
      cause_kind: 'connection', version_id: 100 + i,
    }));
    const pageOf = (offset, limit = 100) => ({ ok: { files: failed.slice(offset, offset + limit), total: failed.length } });
    const page = await logPageWith({
      get_failed_files: { byArg: 'offset', cases: { 0: { byArg: 'limit', cases: { 100: pageOf(0), 250: pageOf(0, 250) } }, 100: pageOf(100), 200: pageOf(200) } },
    });
    await page.evaluate(() => {
      window.__copied = [];
      Object.defineProperty(navigator, 'clipboard', { value: { writeText: async (text) => { window.__copied.push(text); } } });
    });
    await page.click('#log-tbody tr:nth-child(3)');
    await page.waitForSelector('#log-tbody tr.log-failures .failed-files-table');
    const shown = () => page.evaluate(() => {
      const section = document.querySelector('#log-tbody .failed-files');
      return {
        title: section.querySelector('.failure-title').textContent,
        range: section.querySelector('.failed-files-range').textContent,
        heads: [...section.querySelectorAll('th')].map((th) => th.textContent),
        rows: [...section.querySelector('.failed-files-table').tBodies[0].rows].map((row) => [...row.cells].map((td) => td.textContent)),
        previous: section.querySelector('button[aria-label="Previous files"]').disabled,
        next: section.querySelector('button[aria-label="Next files"]').disabled,
        selectable: getComputedStyle(section.querySelector('.failed-files-table td')).userSelect,
      };
    });
    const first = await shown();
    assert.equal(first.title, 'Files not synced (250)');
    assert.equal(first.range, 'Showing 1–100 of 250');
    assert.deepEqual(first.heads, ['File', 'Server', 'Application', 'Folder', 'Error']);
    assert.equal(first.rows.length, 100);
    assert.deepEqual(first.rows[0], ['dump-0.sql', 'web-01', 'shop <b>', '/home/demo/Sync/web-01/shop/2024-05-01', failed[0].error]);
    assert.deepEqual([first.previous, first.next, first.selectable], [true, false, 'text']);
    assert.deepEqual((await standIn.callsOf(page, 'get_failed_files')).map((call) => call.args), [{ logId: 7, limit: 100, offset: 0 }]);

    await page.click('#log-tbody button[aria-label="Next files"]');
    await page.waitForFunction(() => document.querySelector('#log-tbody .failed-files-range')?.textContent === 'Showing 101–200 of 250');
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Next files');
    await page.click('#log-tbody button[aria-label="Next files"]');
    await page.waitForFunction(() => document.querySelector('#log-tbody .failed-files-range')?.textContent === 'Showing 201–250 of 250');
    const last = await shown();
    assert.deepEqual([last.rows.length, last.rows.at(-1)[0], last.previous, last.next], [50, 'dump-249.sql', false, true]);
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Previous files');

    // The text of a row can be selected like any text.
    const selected = await page.evaluate(() => {
      const cell = document.querySelector('#log-tbody .failed-files-table td');
      getSelection().selectAllChildren(cell);
      return getSelection().toString();
    });
    assert.equal(selected, 'dump-200.sql');

    await page.click('#log-tbody .failed-files-copy');
    await page.waitForFunction(() => /^Copied/.test(document.querySelector('#log-tbody .failed-files-note').textContent));
    assert.equal(await page.$eval('#log-tbody .failed-files-note', (note) => note.textContent), 'Copied 250 files');
    const [copied] = await page.evaluate(() => window.__copied);
    const lines = copied.trimEnd().split('\n');
    assert.equal(lines.length, 251);
    assert.equal(lines[0], 'File\tServer\tApplication\tFolder\tError');
    assert.equal(lines[250], `dump-249.sql\tweb-01\tshop <b>\t${failed[249].folder}\tNot tried: the server stopped answering`);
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
