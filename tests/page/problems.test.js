// Failures made visible: the hint under an exact error text, the dashboard's
// problem banner with the action that fits, the status line's minute of "just
// now", and the next background run in the status bar.
'use strict';
const assert = require('node:assert/strict');
const { describe, test } = require('node:test');
const { usePageHarness } = require('./support/harness');
const { standIn } = require('./support/stand_in_core');
const driver = require('./support/page_driver');
const fixtures = require('./support/fixtures');

const failedRun = {
  id: 12, started_at: '2024-05-01 15:00:00', finished_at: '2024-05-01 15:00:09', files_downloaded: 1, bytes_downloaded: 10,
  errors: 69, message: 'Downloaded 1 file(s) (10 B) — 69 error(s)',
};
const cleanRun = { ...failedRun, id: 13, errors: 0, message: 'Downloaded 0 file(s) (0 B) — 0 error(s)' };
const folderCauses = [
  { cause: 'Cannot create dir: Permission denied', kind: 'version', count: 68, example: 'db-01.sql.gz' },
  { cause: 'Error fetching backups: HTTP 502 Bad Gateway', kind: 'listing', count: 1, example: 'web-02' },
];

describe('failures made visible', () => {
  const harness = usePageHarness();

  const bannerOf = (page) => page.evaluate(() => {
    const banner = document.getElementById('run-problem-banner');
    return banner.hidden ? null : {
      head: banner.querySelector('.problem-head').textContent,
      causes: [...banner.querySelectorAll('.cause')].map((cause) => cause.textContent),
      actions: [...banner.querySelectorAll('.problem-actions button')].map((button) => button.textContent.trim()),
    };
  });

  test('a hint fits each failure a user can mend; other texts get none', async () => {
    const page = await harness.openAt('dashboard', { answers: fixtures.connectedAnswers() });
    const cases = [
      ['Network error: builder error', 'https://x', /^Begin the server address with http:\/\/ or https:\/\//],
      ['Invalid username or password', 'backup.example.com', /^Begin the server address with http:\/\/ or https:\/\//],
      ['Network error: error sending request for url (https://x/api/v1/desktop/auth/login)', 'https://x', /^The server could not be reached: .*certificate/],
      ['Failed to fetch servers: Invalid or expired token', undefined, /^The server refused the sign-in or it has expired\./],
      ['Sign-in expired — sign in again in Settings', undefined, /^The server refused the sign-in or it has expired\./],
      ['Authentication required', undefined, /^The server refused the sign-in/],
      ['Invalid username or password', 'http://x', /^Check the user name and password/],
      ['Cannot create dir: Permission denied', undefined, /^The sync folder cannot be created or written\./],
      ['Write error: Read-only file system', undefined, /^The sync folder cannot be created or written\./],
      ['Write error: No space left on device', undefined, /^The disk is full\./],
      ['Checksum mismatch', undefined, /^The server's copy differs from its own checksum, so downloading it again will not help\. Tell the server's administrator/],
      ['Parse error: request or response body error', undefined, /^The download broke off before its end/],
      ['Download error: expected 65536 bytes, got 16384', undefined, /^The download broke off before its end/],
      ['HTTP 500 Internal Server Error', 'http://x', null],
      // At sign-in, an address that answers like no API: a page of the portal.
      ['Parse error: error decoding response body', 'https://x/zorvane_solution/dashboard', /^This address does not look like a Zorvane server — paste the server's address, not a page of its portal\.$/],
      ['Not found', 'https://x/portal', /^This address does not look like a Zorvane server/],
      ['HTTP 404 Not Found', 'http://x/portal', /^This address does not look like a Zorvane server/],
      // The same texts outside a sign-in say nothing of the address.
      ['Parse error: error decoding response body', undefined, null],
      ['Not found', undefined, null],
    ];
    for (const [text, url, expected] of cases) {
      const hint = await page.evaluate((t, u) => failureHint(t, u), text, url);
      if (expected) assert.match(hint, expected, text);
      else assert.equal(hint, '', text);
    }
  });

  test('a run failure that comes with its kind gets the hint of that kind, whatever its text says', async () => {
    const page = await harness.openAt('dashboard', { answers: fixtures.connectedAnswers() });
    const cases = [
      ['Write error: Input/output error', 'disk_full', /^The disk is full\./],
      ['Write error: No space left on device', 'disk', null],
      ['Could not record version: database is locked', 'record', null],
      ['Cannot create file: s/a/f belongs to another version', 'cannot_create', /^The sync folder cannot be created or written\./],
      ['Flush error: Permission denied', 'no_access', /^The sync folder cannot be created or written\./],
      ['Request failed', 'unauthorized', /^The server refused the sign-in or it has expired\./],
      ['HTTP 401 Unauthorized', 'http_status', null],
      ['Network error: builder error', 'address', /^Begin the server address with http:\/\/ or https:\/\//],
      ['Download error: expected 9 bytes, got 2', 'body_cut_off', /^The download broke off before its end/],
      ['Checksum mismatch', 'checksum', /^The server's copy differs from its own checksum/],
      ['Something new', 'a_kind_this_page_does_not_know', null],
    ];
    for (const [text, kind, expected] of cases) {
      const hint = await page.evaluate((t, k) => failureHint(t, undefined, k), text, kind);
      if (expected) assert.match(hint, expected, `${kind}: ${text}`);
      else assert.equal(hint, '', `${kind}: ${text}`);
    }

    // In the banner: the kind picks the hint and the action.
    await standIn.setAnswer(page, 'get_sync_problems', { ok: [
      { cause: 'Write error: Input/output error', kind: 'version', count: 2, example: 'a.sql', cause_kind: 'disk_full' },
    ] });
    await standIn.setAnswer(page, 'get_sync_log', { ok: [{ ...failedRun, errors: 2, message: 'Downloaded 1 file(s) (10 B) — 2 error(s)' }] });
    await page.evaluate(() => loadDashboard());
    await page.waitForFunction(() => !document.getElementById('run-problem-banner').hidden);
    const banner = await bannerOf(page);
    assert.match(banner.causes[0], /The disk is full\./);
    assert.deepEqual(banner.actions, ['Choose another folder', 'Show details', 'Retry now']);
  });

  // The same text for every failed connection; the core tells the cause apart.
  const sendFailure = 'Network error: error sending request for url (https://backup.example.com/api/v1/desktop/auth/login)';
  const connectionCauses = [
    ['refused', /^Nothing answers at this address: check the port/],
    ['hostNotFound', /^The server's name was not found: check the address for typing mistakes/],
    ['untrustedCertificate', /^This computer does not trust the server's certificate/],
  ];

  test('a connection that failed gets the hint of its cause: refused, host not found, untrusted certificate', async () => {
    const page = await harness.open({
      answers: { get_app_config: { ok: fixtures.freshConfig }, save_app_config: { err: sendFailure }, check_connection: { ok: { cause: 'refused' } } },
    });
    for (const [cause, expected] of connectionCauses) {
      await standIn.setAnswer(page, 'check_connection', { ok: { cause } });
      const asked = (await standIn.callsOf(page, 'check_connection')).length;
      await driver.logInThroughSetup(page, { serverUrl: 'https://backup.example.com', username: 'admin', password: 'secret' });
      // The error text stays exactly the core's; the hint under it names the cause.
      assert.equal(await driver.waitForSetupError(page), sendFailure);
      await page.waitForFunction((n) => window.__standIn.state.calls.filter((call) => call.name === 'check_connection').length > n, {}, asked);
      await page.waitForFunction((source) => new RegExp(source).test(document.getElementById('setup-error-hint').textContent), {}, expected.source);
      assert.deepEqual((await standIn.callsOf(page, 'check_connection')).at(-1).args, { url: 'https://backup.example.com/api/v1/desktop/auth/login' });
    }
    // Another cause, or a server that answers by now, keeps the general hint.
    for (const cause of ['timedOut', 'reachable', 'other']) {
      await standIn.setAnswer(page, 'check_connection', { ok: { cause } });
      assert.equal(await page.evaluate((text) => connectionHint(text), sendFailure), '', cause);
    }
    // Texts of other failures ask nothing.
    const before = (await standIn.callsOf(page, 'check_connection')).length;
    assert.equal(await page.evaluate(() => connectionHint('Network error: builder error')), '');
    assert.equal((await standIn.callsOf(page, 'check_connection')).length, before);
  });

  test('the problem banner and Settings give a failed connection the hint of its cause', async () => {
    const page = await harness.openAt('dashboard', {
      answers: fixtures.connectedAnswers({
        get_sync_log: { ok: [failedRun, ...fixtures.runs] },
        get_sync_problems: { byArg: 'logId', cases: { 12: { ok: [{ cause: sendFailure, kind: 'listing', count: 3, example: 'web-02' }] } }, otherwise: { ok: [] } },
        check_connection: { ok: { cause: 'untrustedCertificate' } },
        save_app_config: { err: sendFailure },
      }),
    });
    await page.waitForFunction(() => !document.getElementById('run-problem-banner').hidden);
    await page.waitForFunction(() => /^This computer does not trust/.test(document.querySelector('#run-problem-banner .cause-hint')?.textContent));
    assert.equal(await page.$eval('#run-problem-banner .cause-text', (text) => text.textContent), sendFailure);

    await standIn.setAnswer(page, 'check_connection', { ok: { cause: 'hostNotFound' } });
    await driver.goToPage(page, 'settings');
    await page.type('#cfg-password', 'secret');
    await page.click('#settings-save-btn');
    await page.waitForFunction(() => /^The server's name was not found/.test(document.getElementById('settings-error-hint').textContent));
  });

  test('after a run with errors the banner counts, groups and offers what fits; a clean run takes it away', async () => {
    const page = await harness.openAt('dashboard', {
      answers: fixtures.connectedAnswers({
        get_sync_log: { ok: [{ ...failedRun, id: 14, finished_at: null, errors: 0 }, failedRun, ...fixtures.runs] },
        get_sync_problems: { byArg: 'logId', cases: { 12: { ok: folderCauses } }, otherwise: { ok: [] } },
      }),
    });
    await page.waitForFunction(() => !document.getElementById('run-problem-banner').hidden);
    assert.deepEqual(await bannerOf(page), {
      head: '68 versions could not be synced · 1 server listing could not be read — sync of 2024-05-01 15:00',
      causes: [
        'Cannot create dir: Permission denied — 68 versions, for example db-01.sql.gz'
          + 'The sync folder cannot be created or written. Choose another folder in Settings, or give your user write access to this one.',
        'Error fetching backups: HTTP 502 Bad Gateway — 1 server, for example web-02',
      ],
      actions: ['Choose another folder', 'Show details', 'Retry now'],
    });
    // The run still under way is passed over for the newest that ended.
    await page.evaluate(() => loadDashboard());
    assert.deepEqual((await standIn.callsOf(page, 'get_sync_problems')).at(-1).args, { logId: 12, restorable: true });

    // Show details: the Sync Log with that run opened.
    await page.click('#problem-details-btn');
    await page.waitForSelector('#log-tbody tr.log-failures .cause-list');
    assert.equal(await page.$eval('#log-tbody tr.log-failures', (row) => row.previousElementSibling.dataset.logId), '12');

    // A run refused for its token offers signing in again.
    await standIn.setAnswer(page, 'get_sync_problems', { ok: [] });
    await standIn.setAnswer(page, 'get_sync_log', { ok: [{ ...failedRun, errors: 1, message: 'Failed to fetch servers: Invalid or expired token' }] });
    await driver.goToPage(page, 'dashboard');
    await page.evaluate(() => loadDashboard());
    const refused = await bannerOf(page);
    assert.equal(refused.head, 'The last sync failed — sync of 2024-05-01 15:00');
    assert.deepEqual(refused.actions, ['Sign in again', 'Show details', 'Retry now']);
    await page.click('#problem-sign-in-btn');
    await page.waitForFunction(() => document.activeElement?.id === 'cfg-password');

    // A run the refused token stopped: its one stop is no version's failure.
    const stopped = 'Sign-in expired — sign in again in Settings';
    await standIn.setAnswer(page, 'get_sync_problems', { ok: [
      { cause: 'Checksum mismatch', kind: 'version', count: 2, example: 'a.sql' },
      { cause: stopped, kind: 'run', count: 1, example: '' },
    ] });
    await standIn.setAnswer(page, 'get_sync_log', { ok: [{ ...failedRun, errors: 3, message: 'Downloaded 1 file(s) (10 B) — 3 error(s)' }] });
    await driver.goToPage(page, 'dashboard');
    await page.evaluate(() => loadDashboard());
    const stoppedRun = await bannerOf(page);
    assert.equal(stoppedRun.head, '2 versions could not be synced — sync of 2024-05-01 15:00');
    assert.equal(stoppedRun.causes[1], `${stopped}The server refused the sign-in or it has expired. Enter your password in Settings and save to sign in again.`);
    assert.deepEqual(stoppedRun.actions, ['Sign in again', 'Show details', 'Retry now']);

    await standIn.setAnswer(page, 'get_sync_log', { ok: [cleanRun, failedRun] });
    await page.evaluate(() => loadDashboard());
    assert.equal(await bannerOf(page), null);
  });

  test('backups that cannot be restored and late feeds stand in the banner after clean runs, beside a failed run\'s causes', async () => {
    const damaged = {
      cause: '2 backups cannot be restored: gzip stream ends early', kind: 'version', count: 2, example: 'db.sql.gz',
      cause_kind: 'not_restorable', same_as_server: false, note: null,
    };
    const sameAsServer = {
      ...damaged, cause: '1 backup cannot be restored: zip archive truncated', count: 1, example: 'site.zip',
      same_as_server: true, note: 'The server\'s copy is damaged too: downloading again will not help.',
    };
    const feeds = [
      { server_id: 1, server_name: 'web-01', app_name: 'shop', newest_created_at: '2024-04-28 02:00:00', usual_interval_minutes: 1440, state: 'late', late_by_minutes: 2000 },
      { server_id: 2, server_name: 'db-02', app_name: 'crm', newest_created_at: '2024-04-29 02:00:00', usual_interval_minutes: 1440, state: 'late', late_by_minutes: 600 },
      { server_id: 3, server_name: 'web-03', app_name: 'blog', newest_created_at: '2024-05-01 02:00:00', usual_interval_minutes: 1440, state: 'on_time', late_by_minutes: null },
    ];
    const page = await harness.openAt('dashboard', {
      answers: fixtures.connectedAnswers({
        get_sync_log: { ok: [cleanRun, failedRun] },
        // The core answers a run's causes and the damaged files together; a
        // clean run has none of its own, whatever else the answer holds.
        get_sync_problems: { ok: [folderCauses[0], damaged, sameAsServer] },
        get_backup_feeds: { ok: feeds },
      }),
    });
    await page.waitForFunction(() => !document.getElementById('run-problem-banner').hidden);
    assert.deepEqual(await bannerOf(page), {
      head: '3 backups cannot be restored · 2 backups are late',
      causes: [
        `${damaged.cause} — for example db.sql.gz`
          + 'The downloaded file cannot be read to its end, so it cannot be restored as it is. Download it again; if the copy is still damaged, tell the server\'s administrator.',
        `${sameAsServer.cause} — for example site.zip${sameAsServer.note}`,
        '2 backups are late: web-01 — shop, db-02 — crm'
          + 'No new backup has reached the central server from these servers for longer than usual: check the backup job and the agent on each of them.',
      ],
      actions: ['Show files', 'Show feeds'],
    });
    await page.evaluate(() => loadDashboard());
    assert.deepEqual((await standIn.callsOf(page, 'get_sync_problems')).at(-1).args, { logId: 13, restorable: true });

    // Show feeds: the late feed's row takes the focus.
    await page.click('#problem-feeds-btn');
    await page.waitForFunction(() => document.activeElement?.matches('#feeds-tbody tr.feed-late'));

    // After a failed run its causes come first, with its time and its actions.
    await standIn.setAnswer(page, 'get_sync_log', { ok: [failedRun] });
    await standIn.setAnswer(page, 'get_backup_feeds', { ok: feeds.slice(1) });
    await page.evaluate(() => loadDashboard());
    const both = await bannerOf(page);
    assert.equal(both.head, '69 versions could not be synced · 3 backups cannot be restored · 1 backup is late — sync of 2024-05-01 15:00');
    assert.match(both.causes[0], /^Cannot create dir: Permission denied — 68 versions, for example db-01\.sql\.gz/);
    assert.equal(both.causes[3].startsWith('1 backup is late: db-02 — crm'), true);
    assert.deepEqual(both.actions, ['Choose another folder', 'Show files', 'Show feeds', 'Show details', 'Retry now']);

    // Nothing damaged, nothing late, a clean run: no banner; a core that
    // cannot list the feeds takes nothing else away.
    await standIn.setAnswer(page, 'get_sync_log', { ok: [cleanRun] });
    await standIn.setAnswer(page, 'get_sync_problems', { ok: [damaged] });
    await standIn.setAnswer(page, 'get_backup_feeds', { err: 'DB error: database is locked' });
    await page.evaluate(() => loadDashboard());
    assert.deepEqual((await bannerOf(page)).causes.length, 1);
    await standIn.setAnswer(page, 'get_sync_problems', { ok: [] });
    await page.evaluate(() => loadDashboard());
    assert.equal(await bannerOf(page), null);
  });

  test('a folder refused below the sync folder names that folder and offers to show it, not another sync folder', async () => {
    const syncPath = '/home/demo/Documents/ZorvaneBackups';
    const below = {
      cause: 'Cannot create dir: web-01/shop/2024-05-01: Permission denied', kind: 'version', count: 3, example: 'a.sql',
      cause_kind: 'no_access', folder: `${syncPath}/web-01/shop`,
    };
    const inTheWay = { ...below, cause: 'Cannot create dir: web-01/shop/2024-05-02: Not a directory', cause_kind: 'cannot_create', count: 1 };
    const itself = { ...below, cause: `Cannot create dir: ${syncPath}: Permission denied`, folder: syncPath };
    const page = await harness.openAt('dashboard', {
      answers: fixtures.connectedAnswers({
        get_sync_log: { ok: [{ ...failedRun, errors: 4, message: 'Downloaded 1 file(s) (10 B) — 4 error(s)' }] },
        get_sync_problems: { ok: [below, inTheWay] },
        open_folder: { err: 'Cannot open folder: No such file or directory' },
      }),
    });
    await page.waitForFunction(() => !document.getElementById('run-problem-banner').hidden);
    const banner = await bannerOf(page);
    assert.deepEqual(banner.causes, [
      `${below.cause} — 3 versions, for example a.sql`
        + `Your user may not make or open folders in ${syncPath}/web-01/shop. Give your user write access to that folder, then sync again.`,
      `${inTheWay.cause} — 1 version, for example a.sql`
        + `Something in ${syncPath}/web-01/shop is in the way of a folder the backups need (a file or a link of the same name). Move it away, then sync again.`,
    ]);
    assert.deepEqual(banner.actions, ['Show folder', 'Show details', 'Retry now']);
    await page.click('#problem-show-folder-btn');
    await page.waitForFunction(() => !document.querySelector('#run-problem-banner .problem-action-error').hidden);
    assert.deepEqual((await standIn.callsOf(page, 'open_folder')).at(-1).args, { path: `${syncPath}/web-01/shop` });
    assert.equal(await page.$eval('#run-problem-banner .problem-action-error', (shown) => shown.textContent), 'Cannot open folder: No such file or directory');

    // Refused in the sync folder itself: choosing another one fits.
    await standIn.setAnswer(page, 'get_sync_problems', { ok: [itself] });
    await page.evaluate(() => loadDashboard());
    const own = await bannerOf(page);
    assert.match(own.causes[0], /The sync folder cannot be created or written\. Choose another folder in Settings/);
    assert.deepEqual(own.actions, ['Choose another folder', 'Show details', 'Retry now']);
  });

  test('Settings: last success and last attempt, an expired sign-in, and the notification switch saved', async () => {
    const page = await harness.openAt('settings', {
      answers: fixtures.connectedAnswers({
        get_app_config: { ok: { ...fixtures.connectedConfig, notify_sync_changes: false, signed_in_at: '2024-05-01 14:59:00' } },
        get_sync_log: { ok: [{ ...failedRun, errors: 1, message: 'Failed to fetch servers: Invalid or expired token' }] },
        get_sync_problems: { ok: [] },
      }),
    });
    await page.waitForFunction(() => !document.getElementById('settings-expired-banner').hidden);
    assert.equal(await page.$eval('#settings-connected-banner', (banner) => banner.hidden), true);
    assert.equal(await driver.textOf(page, '#info-last-attempt'), '2024-05-01 15:00 — Failed to fetch servers: Invalid or expired token');
    assert.equal(await driver.textOf(page, '#info-last-success'), '2024-05-01 13:45');
    assert.equal(await page.$eval('#cfg-notify-sync-changes', (box) => box.checked), false);

    // A refusal from before the current sign-in is not this sign-in's.
    await standIn.setAnswer(page, 'get_app_config', { ok: { ...fixtures.connectedConfig, signed_in_at: '2024-05-01 15:30:00' } });
    await page.evaluate(() => loadSettings());
    assert.equal(await page.$eval('#settings-expired-banner', (banner) => banner.hidden), true);

    await page.type('#cfg-password', 'secret');
    await page.click('#settings-save-btn');
    await page.waitForFunction(() => window.__standIn.state.calls.some((call) => call.name === 'save_app_config'));
    assert.equal((await standIn.callsOf(page, 'save_app_config'))[0].args.notifySyncChanges, true);
  });

  test('"Last sync: just now" turns into the time of the run a minute later, unless the line changed', async () => {
    const page = await harness.openAt('dashboard', { answers: fixtures.connectedAnswers() });
    // The page's timer, held by the test: what it would run, and after how long.
    const afterAMinute = (changeMeanwhile) => page.evaluate((change) => {
      const realTimeout = window.setTimeout;
      const held = [];
      window.setTimeout = (callback, ms) => held.push({ callback, ms });
      try {
        markSyncedJustNow();
      } finally {
        window.setTimeout = realTimeout;
      }
      const justNow = document.getElementById('sync-status-text').textContent;
      if (change) setStatusText('Syncing…');
      held.forEach(({ callback }) => callback());
      return { justNow, ms: held.map((timer) => timer.ms), later: document.getElementById('sync-status-text').textContent };
    }, changeMeanwhile);
    const shown = await afterAMinute(false);
    assert.equal(shown.justNow, 'Last sync: just now');
    assert.deepEqual(shown.ms, [60000]);
    assert.match(shown.later, /^Last: \d{4}-\d\d-\d\d \d\d:\d\d$/);
    assert.equal((await afterAMinute(true)).later, 'Syncing…');
  });

  test('the status bar shows the next background run, with its date when not today', async () => {
    const page = await harness.openAt('dashboard', { answers: fixtures.connectedAnswers() });
    const shown = (value) => page.evaluate((v) => {
      showNextSync(v);
      const line = document.getElementById('sync-next-text');
      return line.hidden ? null : line.textContent;
    }, value);
    const today = await page.evaluate(() => localTimeText(new Date()).substring(0, 10));
    assert.equal(await shown(`${today} 14:35:09`), 'Next sync at 14:35');
    assert.equal(await shown('2099-01-02 08:05:00'), 'Next sync at 2099-01-02 08:05');
    assert.equal(await shown(null), null);
  });
});
