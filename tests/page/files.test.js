// Local Files: the pager, the server filter, the search box, the folder buttons
// and the error rows.
'use strict';
const assert = require('node:assert/strict');
const { describe, test } = require('node:test');
const { usePageHarness } = require('./support/harness');
const { standIn } = require('./support/stand_in_core');
const driver = require('./support/page_driver');
const fixtures = require('./support/fixtures');

const WINDOWS_UA = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36';

describe('local files', () => {
  const harness = usePageHarness();

  const filesPageWith = (files, options = {}) => harness.openAt('files', {
    answers: fixtures.connectedAnswers({ find_synced_files: { search: files }, get_disk_usage: { ok: fixtures.diskUsage(files.length) } }),
    ...options,
  });
  const pager = (page) => page.evaluate(() => ({
    count: document.getElementById('files-count').textContent,
    line: document.getElementById('files-page-info').textContent,
    prev: document.getElementById('files-prev').disabled,
    next: document.getElementById('files-next').disabled,
  }));
  const rowCount = async (page) => (await driver.readTable(page, 'files-tbody')).length;

  const pagerCases = [
    { files: 0, rows: [['No files found']], state: { count: '0 total', line: 'Showing 0 of 0', prev: true, next: true } },
    { files: 50, rows: 50, state: { count: '50 total', line: 'Showing 1–50 of 50', prev: true, next: true } },
    { files: 51, rows: 50, state: { count: '51 total', line: 'Showing 1–50 of 51', prev: true, next: false } },
    { files: 1234, rows: 50, state: { count: '1,234 total', line: 'Showing 1–50 of 1,234', prev: true, next: false } },
  ];
  for (const { files, rows, state } of pagerCases) {
    test(`pager with ${files} files`, async () => {
      const page = await filesPageWith(fixtures.syncedFiles(files));
      if (typeof rows === 'number') assert.equal(await rowCount(page), rows);
      else assert.deepEqual(await driver.readTable(page, 'files-tbody'), rows);
      assert.deepEqual(await pager(page), state);
      assert.deepEqual((await standIn.callsOf(page, 'find_synced_files')).map((call) => call.args), [{ query: '', serverId: null, limit: 50, offset: 0 }]);
    });
  }

  test('Next leads to "Showing 51–51 of 51" with one row, Prev comes back', async () => {
    const page = await filesPageWith(fixtures.syncedFiles(51));
    await driver.clickAndWait(page, '#files-next', 'files');
    assert.deepEqual(await driver.readTable(page, 'files-tbody'), [
      ['backup-051.tar.gz', 'files-dev-03', 'postgres', 'archive', '51.0 KB', '2024-05-23 12:50', ''],
    ]);
    assert.deepEqual(await pager(page), { count: '51 total', line: 'Showing 51–51 of 51', prev: false, next: true });
    await driver.clickAndWait(page, '#files-prev', 'files');
    assert.equal(await rowCount(page), 50);
    assert.deepEqual((await standIn.callsOf(page, 'find_synced_files')).map((call) => call.args.offset), [0, 50, 0]);
  });

  test('a row: archive icon with the path as tooltip, type badge, size, time, folder button carrying the path', async () => {
    const files = fixtures.syncedFiles(3);
    const page = await filesPageWith(files);
    assert.deepEqual((await driver.readTable(page, 'files-tbody'))[1], ['backup-002.tar.gz', 'web-stage-02', 'nginx', 'file', '2.0 KB', '2024-05-02 12:01', '']);
    const row = await page.$eval('#files-tbody tr', (tr) => ({
      icon: tr.cells[0].querySelector('i').className,
      tooltip: tr.cells[0].title,
      badge: tr.cells[3].firstChild.className,
      button: tr.cells[6].querySelector('button').dataset.path,
      buttonIcon: tr.cells[6].querySelector('button i').className,
    }));
    assert.deepEqual(row, {
      icon: 'fa-solid fa-file-archive file-icon',
      tooltip: files[0].local_path,
      badge: 'badge badge-purple',
      button: files[0].local_path,
      buttonIcon: 'fa-solid fa-folder-open',
    });
  });

  // Waits until the newest search the page sent is for `query` and its answer is shown.
  const searched = (page, query) => page.waitForFunction((wanted) => {
    const calls = window.__standIn.state.calls.filter((call) => call.name === 'find_synced_files');
    return calls.at(-1)?.args.query === wanted && !document.getElementById('page-files').hasAttribute('aria-busy');
  }, {}, query);

  test('choosing a server reloads from the first page at once; count and pager use that server\'s total', async () => {
    const page = await filesPageWith(fixtures.syncedFiles(120));
    await driver.clickAndWait(page, '#files-next', 'files');
    await page.select('#files-server-filter', '2');
    await page.waitForFunction(() => window.__standIn.state.calls.filter((call) => call.name === 'find_synced_files').at(-1).args.serverId === 2
      && !document.getElementById('page-files').hasAttribute('aria-busy'));
    assert.deepEqual((await standIn.callsOf(page, 'find_synced_files')).at(-1).args, { query: '', serverId: 2, limit: 50, offset: 0 });
    // Server 2 has 40 of the 120 files: one page of them, and no Next.
    assert.equal(await rowCount(page), 40);
    assert.deepEqual(await pager(page), { count: '40 total', line: 'Showing 1–40 of 40', prev: true, next: true });
    const servers = new Set((await driver.readTable(page, 'files-tbody')).map((row) => row[1]));
    assert.deepEqual([...servers], ['web-stage-02']);
  });

  test('the search box searches every recorded file by name, server or application, any case, with the filter', async () => {
    const page = await filesPageWith(fixtures.syncedFiles(1250));
    const search = async (text) => {
      await driver.typeInto(page, '#files-search', text);
      await searched(page, text.trim());
      return { rows: await driver.readTable(page, 'files-tbody'), pager: await pager(page) };
    };
    // Found on the last of 25 pages: a file no page on screen held.
    const found = await search('BACKUP-1249');
    assert.deepEqual(found.rows.map((row) => row[0]), ['backup-1249.tar.gz']);
    assert.deepEqual(found.pager, { count: '1 total', line: 'Showing 1–1 of 1', prev: true, next: true });
    const stage = await search('  STAGE ');
    assert.ok(stage.rows.every((row) => row[1] === 'web-stage-02'));
    assert.equal(stage.pager.count, '417 total');
    assert.equal(stage.pager.next, false);
    await page.select('#files-server-filter', '3');
    await page.waitForFunction(() => window.__standIn.state.calls.filter((call) => call.name === 'find_synced_files').at(-1).args.serverId === 3
      && !document.getElementById('page-files').hasAttribute('aria-busy'));
    assert.deepEqual(await driver.readTable(page, 'files-tbody'), [['No files found']]);
    assert.equal((await pager(page)).count, '0 total');
  });

  test('a search with many matches shows its page at once and its count when the core has it; Next keeps the count', async () => {
    const files = fixtures.syncedFiles(1250);
    const page = await harness.openAt('files', {
      answers: fixtures.connectedAnswers({
        find_synced_files: { search: files, countedUpTo: 100 },
        // The two searches' counts wait to be released; those of the texts typed
        // on the way there answer at once (and are passed over).
        count_found_files: { byArg: 'query', cases: { stage: { hold: true }, backup: { hold: true } }, otherwise: { ok: { total: 7 } } },
        get_disk_usage: { ok: fixtures.diskUsage(files.length) },
      }),
    });
    const countAsked = (query) => page.waitForFunction((wanted) => window.__standIn.state.calls
      .some((call) => call.name === 'count_found_files' && call.args.query === wanted), {}, query);
    await driver.typeInto(page, '#files-search', 'stage');
    await countAsked('stage');
    await page.waitForFunction(() => document.getElementById('files-page-info').textContent === 'Showing 1–50 of …');
    assert.equal(await rowCount(page), 50);
    assert.deepEqual(await pager(page), { count: 'Counting…', line: 'Showing 1–50 of …', prev: true, next: false });
    assert.deepEqual((await standIn.callsOf(page, 'count_found_files')).at(-1).args, { query: 'stage', serverId: null });

    // A count that arrives for a search typed over since is not shown.
    await driver.typeInto(page, '#files-search', 'backup');
    await countAsked('backup');
    assert.ok(await standIn.release(page, 'count_found_files', { ok: { total: 417 } }));
    assert.ok(await standIn.release(page, 'count_found_files', { ok: { total: 1250 } }));
    await driver.waitForPageIdle(page, 'files');
    assert.deepEqual(await pager(page), { count: '1,250 total', line: 'Showing 1–50 of 1,250', prev: true, next: false });

    await driver.clickAndWait(page, '#files-next', 'files');
    assert.deepEqual(await pager(page), { count: '1,250 total', line: 'Showing 51–100 of 1,250', prev: false, next: false });
    assert.equal((await standIn.callsOf(page, 'count_found_files')).filter((call) => call.args.query === 'backup').length, 1);
  });

  test('a count the core stopped early reads "More than 10,000", also on the pager line', async () => {
    const files = fixtures.syncedFiles(120);
    const page = await harness.openAt('files', {
      answers: fixtures.connectedAnswers({
        find_synced_files: { search: files, countedUpTo: 10 },
        count_found_files: { ok: { total: 10000, more: true } },
        get_disk_usage: { ok: fixtures.diskUsage(files.length) },
      }),
    });
    await driver.typeInto(page, '#files-search', 'backup');
    await searched(page, 'backup');
    await page.waitForFunction(() => document.getElementById('files-count').textContent !== 'Counting…');
    assert.deepEqual(await pager(page), { count: 'More than 10,000', line: 'Showing 1–50 of more than 10,000', prev: true, next: false });
  });

  test('the search box takes at most 256 characters, and then says so', async () => {
    const page = await filesPageWith(fixtures.syncedFiles(3));
    const hint = () => page.$eval('#files-search-hint', (el) => (el.hidden ? null : el.textContent));
    assert.equal(await hint(), null);
    await page.focus('#files-search');
    await page.keyboard.sendCharacter('b'.repeat(300));
    await searched(page, 'b'.repeat(256));
    assert.equal(await page.$eval('#files-search', (input) => input.value.length), 256);
    assert.equal(await hint(), 'At most 256 characters');
    await page.keyboard.press('Backspace');
    await searched(page, 'b'.repeat(255));
    assert.equal(await hint(), null);
  });

  test('while one types, at most one search per 200 ms goes out, and the last text is searched', async () => {
    const page = await filesPageWith(fixtures.syncedFiles(60));
    await page.focus('#files-search');
    const before = (await standIn.callsOf(page, 'find_synced_files')).length;
    await page.keyboard.type('backup-05', { delay: 10 });
    await searched(page, 'backup-05');
    const calls = (await standIn.callsOf(page, 'find_synced_files')).slice(before);
    for (let i = 1; i < calls.length; i += 1) {
      assert.ok(calls[i].at - calls[i - 1].at >= 195, `searches ${calls[i].at - calls[i - 1].at} ms apart`);
    }
    assert.deepEqual((await driver.readTable(page, 'files-tbody')).map((row) => row[0]).slice(0, 2), ['backup-050.tar.gz', 'backup-051.tar.gz']);
  });

  test('the filter lists servers that have local files, named by the central server when it knows them', async () => {
    const page = await harness.openAt('files', {
      answers: fixtures.connectedAnswers({ get_local_servers: { ok: [{ id: 2, name: 'old-name' }, { id: 99, name: 'retired-box' }] } }),
    });
    await page.waitForFunction(() => document.getElementById('files-server-filter').options.length > 4);
    const options = await page.$$eval('#files-server-filter option', (all) => all.map((option) => [option.value, option.textContent]));
    assert.deepEqual(options.slice(0, 1), [['', 'All Servers']]);
    assert.ok(options.some(([value, text]) => value === '99' && text === 'retired-box'));
    assert.ok(options.some(([value, text]) => value === '2' && text === 'web-stage-02'));
    assert.ok(!options.some(([, text]) => text === 'old-name'));
  });

  test('at 960 px the file name column keeps a third of the table; pager, count and heads reach 4.5:1', async () => {
    const page = await filesPageWith(fixtures.syncedFiles(51), { viewport: { width: 960, height: 640 } });
    await page.setViewport({ width: 960, height: 640 });
    const [name, table] = await page.evaluate(() => [
      document.querySelector('.files-table th').getBoundingClientRect().width,
      document.querySelector('.files-table').getBoundingClientRect().width,
    ]);
    assert.ok(name * 3 >= table, `name column ${name} px of ${table} px`);
    // ...and the table stays inside its card, dates and times unbroken.
    const fit = await page.evaluate(() => {
      const card = document.querySelector('.files-table').closest('.card').getBoundingClientRect();
      const cells = [...document.querySelectorAll('.files-table tr')].map((row) => row.lastElementChild.getBoundingClientRect().right);
      const dates = [...document.querySelectorAll('.files-table td.synced-at span')].map((span) => span.getClientRects().length);
      return { overflow: Math.max(...cells) - card.right, broken: dates.filter((lines) => lines !== 1).length };
    });
    assert.ok(fit.overflow <= 0, `the table passes its card by ${fit.overflow} px`);
    assert.equal(fit.broken, 0);
    // Contrast of the text against white (the cards' translucency only makes it lighter behind).
    const ratios = await page.evaluate(() => ['#files-page-info', '#files-count', '.files-table th'].map((selector) => {
      const [r, g, b] = getComputedStyle(document.querySelector(selector)).color.match(/\d+/g).map(Number);
      const lum = (c) => { const v = c / 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };
      const l = 0.2126 * lum(r) + 0.7152 * lum(g) + 0.0722 * lum(b);
      return (0.955 + 0.05) / (l + 0.05);  // against #fafafa (luminance 0.955), the table head's background
    }));
    for (const ratio of ratios) assert.ok(ratio >= 4.5, `contrast ${ratio.toFixed(2)}`);
  });

  const folderCases = [
    { platform: 'Linux', userAgent: undefined, path: '/home/demo/Sync/srv/app/2024-05-01/db.sql', folder: '/home/demo/Sync/srv/app/2024-05-01' },
    { platform: 'Linux', userAgent: undefined, path: '/home/demo/My Sync/srv\\x/app/2024-05-01/we\\ird.sql', folder: '/home/demo/My Sync/srv\\x/app/2024-05-01' },
    { platform: 'Windows', userAgent: WINDOWS_UA, path: 'C:\\Sync\\srv\\app\\2024-05-01\\db.sql', folder: 'C:\\Sync\\srv\\app\\2024-05-01' },
  ];
  for (const { platform, userAgent, path, folder } of folderCases) {
    test(`${platform}: the folder button of ${path} opens ${folder}`, async () => {
      const file = { ...fixtures.syncedFiles(1)[0], local_path: path };
      const page = await filesPageWith([file], { userAgent });
      await page.click('#files-tbody .folder-btn');
      await page.waitForFunction(() => window.__standIn.state.calls.some((call) => call.name === 'open_folder'));
      assert.deepEqual((await standIn.callsOf(page, 'open_folder')).map((call) => call.args), [{ path: folder }]);
    });
  }

  test('a folder that cannot be opened is told in the core\'s words; the table stays', async () => {
    const page = await filesPageWith(fixtures.syncedFiles(2));
    await standIn.setAnswer(page, 'open_folder', { err: 'Cannot open folder: No such file or directory' });
    const before = await driver.readTable(page, 'files-tbody');
    await page.click('#files-tbody .folder-btn');
    await page.waitForFunction(() => window.__standIn.state.alerts.length > 0);
    assert.deepEqual(await driver.readTable(page, 'files-tbody'), before);
    assert.deepEqual(await standIn.alerts(page), ['Cannot open folder: No such file or directory']);
  });

  for (const failing of ['find_synced_files']) {
    test(`a failing ${failing} shows one red row; count, page line and buttons keep their state`, async () => {
      const page = await filesPageWith(fixtures.syncedFiles(51));
      const state = await pager(page);
      await standIn.setAnswer(page, failing, { err: 'DB error: database disk image is malformed' });
      await driver.clickAndWait(page, '#files-next', 'files');
      assert.deepEqual(await driver.readTable(page, 'files-tbody'), [['DB error: database disk image is malformed']]);
      assert.equal(await page.$eval('#files-tbody tr', (row) => [row.className, row.cells[0].colSpan].join()), 'error-row,7');
      assert.deepEqual(await pager(page), state);
    });
  }

  test('markup in a file name or server name is shown literally', async () => {
    const file = { ...fixtures.syncedFiles(1)[0], file_name: '<b>x</b>', server_name: '<img src=x onerror=alert(1)>', local_path: '/s/"><b>y</b>/a.sql' };
    const page = await filesPageWith([file]);
    assert.deepEqual((await driver.readTable(page, 'files-tbody'))[0].slice(0, 2), ['<b>x</b>', '<img src=x onerror=alert(1)>']);
    assert.equal(await page.$$eval('#files-tbody b, #files-tbody img', (all) => all.length), 0);
    assert.equal(await page.$eval('#files-tbody .folder-btn', (button) => button.dataset.path), '/s/"><b>y</b>/a.sql');
    assert.deepEqual(await standIn.alerts(page), []);
  });

  // The local check's answers: two copies gone or damaged, then all whole.
  const brokenCheck = { ok: { checked: 51, missing: { count: 1, files: ['backup-002.tar.gz'] }, damaged: { count: 1, files: ['backup-003.tar.gz'] } } };
  const cleanCheck = { ok: { checked: 51, missing: { count: 0, files: [] }, damaged: { count: 0, files: [] } } };
  const localCheck = (page) => page.evaluate(() => {
    const result = document.getElementById('local-check-result');
    return result.hidden ? null : {
      summary: document.getElementById('local-check-summary').textContent,
      files: [...document.querySelectorAll('#local-check-files li')].map((item) => item.textContent),
      warning: result.classList.contains('local-check-warning'),
      repair: !document.getElementById('local-check-repair-btn').hidden,
    };
  });
  const checkEnded = (page) => page.waitForFunction(() => !document.getElementById('check-local-btn').disabled
    && !document.getElementById('local-check-repair-btn').disabled && !document.getElementById('sync-now-btn').disabled);

  const repairCases = [
    { name: 'the copies are whole after the run: the warning is cleared', recheck: cleanCheck, after: null },
    { name: 'a copy is still damaged after the run: the warning stays with what is still wrong', recheck: { ok: { checked: 51, missing: { count: 0, files: [] }, damaged: { count: 1, files: ['backup-003.tar.gz'] } } },
      after: { summary: 'Checked 51 file(s): 0 missing, 1 damaged. The next sync downloads them again.', files: ['Damaged: backup-003.tar.gz'], warning: true, repair: true } },
  ];
  for (const { name, recheck, after } of repairCases) {
    test(`a check that finds missing or damaged copies warns and offers "Download again now"; ${name}`, async () => {
      const page = await filesPageWith(fixtures.syncedFiles(51));
      await standIn.setAnswer(page, 'verify_local_files', { sequence: [brokenCheck, recheck] });
      await page.click('#check-local-btn');
      await checkEnded(page);
      assert.deepEqual(await localCheck(page), {
        summary: 'Checked 51 file(s): 1 missing, 1 damaged. The next sync downloads them again.',
        files: ['Missing: backup-002.tar.gz', 'Damaged: backup-003.tar.gz'], warning: true, repair: true,
      });
      assert.equal(await page.$eval('#local-check-result', (box) => getComputedStyle(box).color), 'rgb(146, 64, 14)');
      await standIn.clearCalls(page);
      await page.click('#local-check-repair-btn');
      await page.waitForFunction(() => window.__standIn.state.calls.filter((call) => call.name === 'verify_local_files').length === 1);
      await checkEnded(page);
      // The run comes first, as Sync Now starts it; the check reads the copies after it.
      const names = (await standIn.calls(page)).map((call) => call.name).filter((n) => n === 'trigger_sync' || n === 'verify_local_files');
      assert.deepEqual(names, ['trigger_sync', 'verify_local_files']);
      assert.deepEqual(await localCheck(page), after);
    });
  }

  test('a clean check says every copy is complete, without a warning or a button', async () => {
    const page = await filesPageWith(fixtures.syncedFiles(3));
    await standIn.setAnswer(page, 'verify_local_files', cleanCheck);
    await page.click('#check-local-btn');
    await checkEnded(page);
    assert.deepEqual(await localCheck(page), { summary: 'Checked 51 file(s): every local copy is complete.', files: [], warning: false, repair: false });
  });
});
