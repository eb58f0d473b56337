// desktop.js and desktop.css on a stand-in portal page.
'use strict';
const assert = require('node:assert/strict');
const { describe, test } = require('node:test');
const { usePageHarness } = require('./support/harness');
const { installStandIn, standIn } = require('./support/stand_in_core');

describe('portal integration script', () => {
  const harness = usePageHarness();

  // The portal page with the stand-in shell (unless withoutCore), its console
  // lines collected from its very start.
  async function portalWithConsole(options = {}) {
    const page = await harness.browser.newPage();
    harness.pages.push(page);
    page.pageErrors = [];
    page.on('pageerror', (error) => page.pageErrors.push(error.message));
    const lines = [];
    page.on('console', (message) => lines.push([message.type(), message.text()]));
    page.consoleLines = lines;
    if (!options.withoutCore) {
      await page.evaluateOnNewDocument(installStandIn, { answers: {}, notifications: options.notifications });
    }
    await page.goto(`${harness.server.url}/fixtures/portal.html`, { waitUntil: 'load' });
    return page;
  }
  const ready = (page) => waitForLine(page, '[Desktop] Desktop features ready');
  // Resolves once the page has logged `count` lines holding `text` (at once
  // if it has); fails if they do not come within LINE_LIMIT_MS, a bound a
  // passing test never reaches.
  const LINE_LIMIT_MS = 5000;
  function waitForLine(page, text, count = 1) {
    const logged = () => page.consoleLines.filter(([, line]) => line.includes(text)).length >= count;
    if (logged()) return Promise.resolve();
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        page.off('console', listener);
        reject(new assert.AssertionError({ message: `logged "${text}" ${count} time(s)` }));
      }, LINE_LIMIT_MS);
      // Added after the collecting listener, so the line is in consoleLines here.
      function listener() {
        if (!logged()) return;
        page.off('console', listener);
        clearTimeout(timer);
        resolve();
      }
      page.on('console', listener);
    });
  }
  // The console lines logged before `marker`, which this logs from a later
  // task of the page than any the test set off so far (after their promise
  // reactions and zero-delay timers). Lines arrive in the order they were
  // logged, so once the marker is in, whatever that work logged is too.
  async function linesBefore(page, marker) {
    await page.evaluate((text) => new Promise((resolve) => setTimeout(() => {
      console.log(text);
      resolve();
    }, 0)), marker);
    await waitForLine(page, marker);
    return page.consoleLines.slice(0, page.consoleLines.findIndex(([, line]) => line === marker));
  }
  const addStats = (page, json) => page.evaluate((value) => {
    const element = document.createElement('div');
    element.setAttribute('data-dashboard-stats', value);
    document.getElementById('dashboard').replaceChildren(element);
  }, json);
  const fire = (page, name, detail) => page.evaluate((n, d) => document.dispatchEvent(new CustomEvent(n, { detail: d })), name, detail);

  test('without the shell\'s global it does nothing and logs nothing', async () => {
    const page = await portalWithConsole({ withoutCore: true });
    await addStats(page, '{"online_agents":1}');
    assert.deepEqual(await linesBefore(page, 'after the figures'), []);
  });

  test('each DOM change with dashboard figures pushes them to the tray; each push fails and is logged', async () => {
    const page = await portalWithConsole();
    await ready(page);
    assert.equal(page.consoleLines[0][1], '[Desktop] Desktop integration starting');
    await addStats(page, JSON.stringify({ online_agents: 2, total_servers: 3, last_backup_time: '2024-05-01T13:30:00Z', failed_uploads: 1 }));
    await page.waitForFunction(() => window.__standIn.state.calls.length === 1);
    await addStats(page, '{}');
    await page.waitForFunction(() => window.__standIn.state.calls.length === 2);
    assert.deepEqual((await standIn.calls(page)).map((call) => [call.name, call.args]), [
      ['update_tray_status', { onlineServers: 2, totalServers: 3, lastBackup: '2024-05-01T13:30:00Z', failedCount: 1 }],
      ['update_tray_status', { onlineServers: 0, totalServers: 0, lastBackup: 'N/A', failedCount: 0 }],
    ]);
    await waitForLine(page, 'Tray update failed:', 2);
    const warnings = page.consoleLines.filter(([type]) => type === 'warn').map(([, text]) => text);
    assert.deepEqual(warnings, [
      'Tray update failed: Command update_tray_status not found',
      'Tray update failed: Command update_tray_status not found',
    ]);
    await addStats(page, 'not json');
    // Figures after them go the same way: once their push is in, a push of the
    // figures before would be too.
    await addStats(page, '{"online_agents":4}');
    await page.waitForFunction(() => window.__standIn.state.calls.some((call) => call.args.onlineServers === 4));
    assert.equal((await standIn.calls(page)).length, 3, 'figures that are not JSON are skipped');
  });

  const shownByPermission = {
    refused: [],
    granted: [
      { title: 'Backup Upload Failed', body: 'db-prod-01: db.sql' },
      { title: 'Agent Offline', body: 'web-02 agent is no longer responding' },
      { title: 'Restore Complete', body: 'Restore #42 completed successfully' },
    ],
  };
  for (const [permission, shown] of Object.entries(shownByPermission)) {
    test(`with notifications ${permission}, portal events show ${shown.length} notifications`, async () => {
      const page = await portalWithConsole({ notifications: permission });
      await ready(page);
      await fire(page, 'sse:backup.upload_failed', { server_name: 'db-prod-01', file_name: 'db.sql' });
      await fire(page, 'sse:agent.went_offline', { server_name: 'web-02' });
      await fire(page, 'sse:restore.completed', { restore_id: 42 });
      // A later portal event that pushes to the tray: its push goes the way a
      // notification goes, so once it is in, every notification of the events
      // before it has been shown or skipped.
      await page.evaluate(() => {
        window.ZorvaneApp = { dashboardStats: { online_agents: 1 } };
      });
      await fire(page, 'sse:backup.completed', {});
      await page.waitForFunction(() => window.__standIn.state.calls.length === 1);
      assert.deepEqual(await standIn.notificationsShown(page), shown);
    });
  }

  test('a completed backup pushes the portal\'s dashboard figures, when it has them', async () => {
    const page = await portalWithConsole();
    await ready(page);
    await fire(page, 'sse:backup.completed', {});
    await page.evaluate(() => {
      window.ZorvaneApp = { dashboardStats: { online_agents: 5, total_servers: 6, last_backup_time: null, failed_uploads: 0 } };
    });
    await fire(page, 'sse:backup.completed', {});
    // Once the second event's push is in, a push of the first would be too.
    await page.waitForFunction(() => window.__standIn.state.calls.some((call) => call.args.onlineServers === 5));
    assert.deepEqual((await standIn.calls(page)).map((call) => call.args), [
      { onlineServers: 5, totalServers: 6, lastBackup: 'N/A', failedCount: 0 },
    ], 'the first event, without figures, pushed nothing');
  });

  test('Ctrl+R reloads the page', async () => {
    const page = await portalWithConsole();
    await ready(page);
    await Promise.all([page.waitForNavigation(), page.keyboard.down('Control').then(() => page.keyboard.press('KeyR'))]);
    await page.keyboard.up('Control');
    assert.equal(await standIn.loads(page), 2);
  });

  test('desktop.css: web-only hidden, a draggable title bar with its buttons, selection only where it belongs', async () => {
    const page = await portalWithConsole();
    const looks = await page.evaluate(() => {
      document.body.classList.add('desktop-mode');
      const style = (selector) => getComputedStyle(document.querySelector(selector));
      return {
        webOnly: style('.web-only').display,
        titlebar: [style('.desktop-titlebar').height, style('.desktop-titlebar').backgroundColor, style('.desktop-titlebar').getPropertyValue('app-region')],
        title: [style('.desktop-titlebar .title').fontSize, style('.desktop-titlebar .title').color],
        button: [style('.controls button').width, style('.controls button').height, style('.controls button').borderRadius, style('.controls button').getPropertyValue('app-region')],
        bodySelect: style('body').userSelect,
        inputSelect: style('#field').userSelect,
      };
    });
    assert.deepEqual(looks, {
      webOnly: 'none',
      titlebar: ['32px', 'rgb(43, 45, 66)', 'drag'],
      title: ['12px', 'rgb(141, 153, 174)'],
      button: ['28px', '28px', '4px', 'no-drag'],
      bodySelect: 'none',
      inputSelect: 'text',
    });
  });
});
