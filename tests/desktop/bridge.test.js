// The page's bridge (window.__ZORVANE__) and the page services, driven from the
// page itself: commands, events, and window main's grant.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startDesktop, waitFor } = require('./harness');

let desktop;

before(async () => {
  desktop = await startDesktop({ config: { intervalMinutes: 15 } });
});

after(async () => {
  await desktop?.stop();
});

test('invoke answers a command with its JSON result', async () => {
  const config = await desktop.invoke('get_app_config');
  assert.deepEqual(Object.keys(config), [
    'server_url',
    'username',
    'sync_path',
    'interval_minutes',
    'is_authenticated',
    'token_expires_at',
    'last_sync_time',
    'verify_downloads',
    'download_limit_kib',
    'sync_paused',
    'close_to_tray',
    'start_at_login',
    'notify_sync_changes',
    'signed_in_at',
    'min_free_mib',
  ]);
  assert.equal(config.server_url, desktop.devserver.url);
  assert.equal(config.is_authenticated, true);
  // A task command answers from the worker threads.
  const servers = await desktop.invoke('fetch_servers');
  assert.equal(servers.length, 3);
});

test('invoke rejects with the core error text, and an unknown name with "Command … not found"', async () => {
  await assert.rejects(
    desktop.invoke('get_sync_log', {}),
    (e) => e === 'invalid args `limit` for command `get_sync_log`: command get_sync_log missing required key limit',
  );
  await assert.rejects(desktop.invoke('update_tray_status', { onlineServers: 1 }), (e) => e === 'Command update_tray_status not found');
  // Raw bytes instead of a JSON object are the dispatcher's to refuse.
  const bytes = await desktop.page.evaluate(() =>
    window.__ZORVANE__.core.invoke('get_sync_log', new Uint8Array([1, 2])).catch((e) => e),
  );
  assert.equal(
    bytes,
    'invalid args `limit` for command `get_sync_log`: command get_sync_log expected a value for key limit but the IPC call used a bytes payload',
  );
});

test('listen hands each emitted event to its handler until unlistened', async () => {
  const progress = await desktop.collect('sync-progress');
  const result = await desktop.invoke('trigger_sync', {});
  assert.ok(result.files_downloaded > 0);
  const last = await progress.next((e) => e.payload.finished);
  assert.equal(last.event, 'sync-progress');
  assert.deepEqual(Object.keys(last.payload), [
    'bytes_done',
    'bytes_known',
    'current_file',
    'finished',
    'listing_complete',
    'versions_done',
    'versions_known',
  ]);
  assert.equal(last.payload.listing_complete, true);
  assert.equal(last.payload.versions_done, result.files_downloaded);
  assert.equal(last.payload.bytes_done, result.bytes_downloaded);

  // After unlisten() the handler hears nothing more: a handler still listening
  // hears the next run through to its finished report, and the other nothing.
  const heard = await desktop.page.evaluate(async () => {
    const Z = window.__ZORVANE__;
    const seen = [];
    const unlisten = await Z.event.listen('sync-progress', (e) => seen.push(e));
    await unlisten();
    let finished = null;
    const runFinished = new Promise((resolve) => {
      finished = resolve;
    });
    const stillListening = await Z.event.listen('sync-progress', (e) => {
      if (e.payload.finished) finished();
    });
    await Z.core.invoke('trigger_sync', {});
    await runFinished;
    await stillListening();
    return seen.length;
  });
  assert.equal(heard, 0);
});

test('page-service calls are accepted or refused as window main is granted', async () => {
  const cases = [
    ['event.listen', "Z.event.listen('sync-completed', () => {})", null],
    ['event.unlisten', "Z.event.unlisten('sync-completed', () => {})", null],
    [
      'notification.isPermissionGranted',
      'Z.notification.isPermissionGranted()',
      'Not allowed: notification.is_permission_granted is not granted to window main',
    ],
    [
      'notification.requestPermission',
      'Z.notification.requestPermission()',
      'Not allowed: notification.request_permission is not granted to window main',
    ],
    [
      'notification.sendNotification',
      "Z.notification.sendNotification('Backup failed')",
      'Not allowed: notification.notify is not granted to window main',
    ],
    ['shell.open', "Z.shell.open('https://example.com/')", 'Not allowed: shell.open is not granted to window main'],
    [
      'Notification.requestPermission',
      'Notification.requestPermission()',
      'Not allowed: notification.request_permission is not granted to window main',
    ],
  ];
  for (const [name, expression, refusal] of cases) {
    const outcome = await desktop.page.evaluate(
      (source) => {
        const Z = window.__ZORVANE__;
        // eslint-disable-next-line no-eval
        return eval(source).then(
          () => ({ accepted: true }),
          (error) => ({ accepted: false, error }),
        );
      },
      expression,
    );
    if (refusal === null) {
      assert.deepEqual(outcome, { accepted: true }, name);
    } else {
      assert.deepEqual(outcome, { accepted: false, error: refusal }, name);
    }
  }
  // The permission query at load was refused: the permission stays "default".
  assert.equal(await desktop.page.evaluate(() => Notification.permission), 'default');
});

test('dialog.message and alert show a native box; alert returns at once', async () => {
  const returned = await desktop.page.evaluate(() => {
    window.__messageClosed = false;
    window.__ZORVANE__.dialog.message('Settings saved.').then(() => {
      window.__messageClosed = true;
    });
    return 'sent';
  });
  assert.equal(returned, 'sent');
  // While the box is open, the call has not returned.
  await desktop.messageBox();
  assert.equal(await desktop.page.evaluate(() => window.__messageClosed), false);
  await desktop.answerMessageBox('Return');
  await desktop.page.waitForFunction(() => window.__messageClosed === true, { timeout: 10000 });

  // alert(): undefined at once, the box still open, the page still running.
  const alertResult = await desktop.page.evaluate(() => {
    const value = window.alert('Connected.');
    return { isUndefined: value === undefined, after: 1 + 1 };
  });
  assert.deepEqual(alertResult, { isUndefined: true, after: 2 });
  await desktop.messageBox();
  await desktop.answerMessageBox('Return');
  await desktop.noMessageBox();
});

test('confirm returns a promise of the answer: OK is true, Cancel (Escape) is false', async () => {
  for (const [key, expected] of [
    ['Return', true],
    ['Escape', false],
  ]) {
    const isPromise = await desktop.page.evaluate(() => {
      const answer = window.confirm('Disconnect from the server?');
      window.__answer = undefined;
      answer.then((value) => {
        window.__answer = value;
      });
      return answer instanceof Promise;
    });
    assert.equal(isPromise, true);
    await desktop.answerMessageBox(key);
    await desktop.page.waitForFunction(() => window.__answer !== undefined, { timeout: 10000 });
    assert.equal(await desktop.page.evaluate(() => window.__answer), expected, key);
  }
});

test('a click on a link to the web is handed to the shell, which refuses it; the page stays', async () => {
  const warnings = [];
  const onConsole = (message) => warnings.push(message.text());
  desktop.page.on('console', onConsole);
  try {
    await desktop.page.evaluate(() => {
      const link = document.createElement('a');
      link.href = 'https://example.com/help';
      link.target = '_blank';
      link.id = 'external-link';
      link.innerHTML = '<span id="inside-link">help</span>';
      document.body.appendChild(link);
    });
    // Clicked from the page, so no overlay of the page (its splash) can catch it.
    await desktop.page.$eval('#inside-link', (inside) => inside.click());
    await waitFor(() => warnings.some((w) => w.includes('Not allowed: shell.open')), { what: 'the refusal' });
    assert.equal(desktop.page.url(), 'zorvane://app/index.html');
  } finally {
    desktop.page.off('console', onConsole);
  }
});

test('window.__ZORVANE__ is frozen and cannot be replaced', async () => {
  const state = await desktop.page.evaluate(() => {
    const before = window.__ZORVANE__;
    try {
      window.__ZORVANE__ = {};
    } catch {
      // strict-mode pages throw; either way it stays
    }
    return {
      same: window.__ZORVANE__ === before,
      frozen: Object.isFrozen(before) && Object.isFrozen(before.core) && Object.isFrozen(before.event),
    };
  });
  assert.deepEqual(state, { same: true, frozen: true });
});

test('after a reload the page gets a fresh bridge that answers, with no listener of the old page', async () => {
  await desktop.page.evaluate(() => window.__ZORVANE__.event.listen('sync-progress', () => {}));
  await desktop.page.reload();
  await desktop.page.waitForFunction(() => document.readyState === 'complete' && window.__ZORVANE__);
  const status = await desktop.invoke('get_sync_status');
  assert.equal(status.is_running, false);
  await assert.rejects(desktop.invoke('nope'), (e) => e === 'Command nope not found');
});
