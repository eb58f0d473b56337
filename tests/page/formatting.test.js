// The page's formatting rules and badges, as tables of cases, evaluated in the page.
'use strict';
const assert = require('node:assert/strict');
const { describe, test } = require('node:test');
const { usePageHarness } = require('./support/harness');
const { freshConfig } = require('./support/fixtures');

const WINDOWS_UA = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36';

describe('formatting', () => {
  const harness = usePageHarness();
  const open = (options = {}) => harness.open({ answers: { get_app_config: { ok: freshConfig } }, ...options });

  test('humanBytes, fmtDate and the grouping of counts', async () => {
    const page = await open();
    const cases = {
      humanBytes: [
        [0, '0 B'], [1, '1 B'], [1023, '1023 B'], [1024, '1.0 KB'], [1536, '1.5 KB'], [1048575, '1024.0 KB'],
        [1048576, '1.00 MB'], [1572864, '1.50 MB'], [1073741823, '1024.00 MB'], [1073741824, '1.00 GB'],
        [5368709120, '5.00 GB'], ['2048', '2.0 KB'], ['12abc', '12 B'], [1024.9, '1.0 KB'],
        ['abc', '0 B'], [null, '0 B'], [undefined, '0 B'], [-5, '-5 B'],
      ],
      fmtDate: [
        ['2024-05-01T13:45:10Z', '2024-05-01 13:45'], ['2024-05-01 13:45:10', '2024-05-01 13:45'],
        ['2024-05-01T13:45T10', '2024-05-01 13:45'], ['2024-05-01', '2024-05-01'], ['T', ' '],
        ['', '—'], [null, '—'], [undefined, '—'],
      ],
      groupCount: [[0, '0'], [999, '999'], [1234, '1,234'], [1234567, '1,234,567'], ['51', '51'], ['x', '0']],
    };
    for (const [name, rows] of Object.entries(cases)) {
      const got = await page.evaluate((fn, inputs) => inputs.map((input) => window[fn](input)), name, rows.map(([input]) => input));
      assert.deepEqual(got, rows.map(([, expected]) => expected), name);
    }
  });

  test('badges: colour by value, text as given (agent status with its first "_" as a space)', async () => {
    const page = await open();
    const cases = [
      ['agentBadge', 'online', 'online', 'green'], ['agentBadge', 'offline', 'offline', 'red'],
      ['agentBadge', 'no_agent', 'no agent', 'grey'], ['agentBadge', 'no_agent_yet', 'no agent_yet', 'grey'],
      ['agentBadge', 'degraded', 'degraded', 'grey'], ['agentBadge', 'constructor', 'constructor', 'grey'],
      ['typeBadge', 'database', 'database', 'purple'], ['typeBadge', 'file', 'file', 'blue'],
      ['typeBadge', 'archive', 'archive', 'orange'], ['typeBadge', 'mixed', 'mixed', 'grey'],
      ['typeBadge', 'snapshot', 'snapshot', 'grey'], ['typeBadge', 'Database', 'Database', 'grey'],
      ['typeBadge', '<b>x</b>', '<b>x</b>', 'grey'],
    ];
    const got = await page.evaluate((rows) => rows.map(([fn, value]) => {
      const badge = window[fn](value);
      return [fn, value, badge.textContent, badge.className.replace('badge badge-', ''), badge.children.length];
    }), cases);
    assert.deepEqual(got, cases.map((row) => [...row, 0]));
  });

  test('badge colours and the palette as the page paints them', async () => {
    const page = await open();
    const painted = await page.evaluate(() => {
      const colours = {};
      for (const colour of ['green', 'blue', 'orange', 'purple', 'red', 'grey']) {
        const badge = badgeOnPage(colour);
        const style = getComputedStyle(badge);
        colours[colour] = [style.backgroundColor, style.color, style.textTransform, style.fontSize, style.fontWeight];
      }
      function badgeOnPage(colour) {
        const element = badge('x', colour);
        document.getElementById('page-dashboard').append(element);
        return element;
      }
      const style = (selector) => getComputedStyle(document.querySelector(selector));
      return {
        colours,
        sidebar: style('.sidebar').backgroundColor,
        sidebarWidth: style('.sidebar').width,
        body: [style('body').backgroundColor, style('body').color, style('body').fontSize, style('body').fontFamily],
        topbar: [style('.topbar').height, style('.topbar').borderBottomColor, style('.topbar').borderBottomWidth],
        syncNow: [style('#sync-now-btn').backgroundColor, style('#sync-now-btn').height],
        openFolder: [style('#open-folder-btn').borderTopColor, style('#open-folder-btn').height],
        splash: style('#splash-screen').backgroundColor,
        title: document.title,
      };
    });
    assert.deepEqual(painted.colours, {
      green: ['rgb(223, 246, 221)', 'rgb(16, 124, 16)', 'uppercase', '10px', '700'],
      blue: ['rgb(222, 236, 249)', 'rgb(0, 90, 158)', 'uppercase', '10px', '700'],
      orange: ['rgb(254, 243, 199)', 'rgb(146, 64, 14)', 'uppercase', '10px', '700'],
      purple: ['rgb(237, 233, 254)', 'rgb(124, 58, 237)', 'uppercase', '10px', '700'],
      red: ['rgb(253, 231, 233)', 'rgb(197, 15, 31)', 'uppercase', '10px', '700'],
      grey: ['rgb(243, 242, 241)', 'rgb(96, 94, 92)', 'uppercase', '10px', '700'],
    });
    assert.equal(painted.sidebar, 'rgb(30, 30, 46)');
    assert.equal(painted.sidebarWidth, '220px');
    assert.deepEqual(painted.body, ['rgb(244, 244, 244)', 'rgb(30, 30, 30)', '13px', '"Segoe UI", Arial, sans-serif']);
    assert.deepEqual(painted.topbar, ['44px', 'rgb(0, 120, 215)', '2px']);
    assert.deepEqual(painted.syncNow, ['rgb(16, 124, 16)', '32px']);
    assert.deepEqual(painted.openFolder, ['rgb(0, 120, 215)', '26px']);
    assert.equal(painted.splash, 'rgb(10, 15, 30)');
    assert.equal(painted.title, 'Zorvane Backup Manager — Sync Agent');
  });

  // The folder of a file, and the path forms the page shows, per platform.
  const platforms = [
    {
      name: 'Linux',
      userAgent: undefined,
      folderExample: '/home/you/Documents/ZorvaneBackups',
      layout: '{folder}/{server}/{app}/{date}/{filename}',
      folders: [
        ['/home/u/Sync/srv/app/2024-05-01/db.sql', '/home/u/Sync/srv/app/2024-05-01'],
        ['/home/u/Sync/a\\b/app/2024-05-01/c\\d.sql', '/home/u/Sync/a\\b/app/2024-05-01'],
        ['/home/u/My Backups/srv/db.sql', '/home/u/My Backups/srv'],
        ['/db.sql', '/'],
        ['db.sql', ''],
      ],
    },
    {
      name: 'Windows',
      userAgent: WINDOWS_UA,
      folderExample: 'C:\\ZorvaneBackups',
      layout: '{folder}\\{server}\\{app}\\{date}\\{filename}',
      folders: [
        ['C:\\Sync\\srv\\app\\2024-05-01\\db.sql', 'C:\\Sync\\srv\\app\\2024-05-01'],
        ['C:/Sync/srv/app/2024-05-01/db.sql', 'C:\\Sync\\srv\\app\\2024-05-01'],
        ['db.sql', ''],
      ],
    },
  ];
  for (const platform of platforms) {
    test(`${platform.name}: a file's folder, the folder placeholder and the layout help`, async () => {
      const page = await open({ userAgent: platform.userAgent });
      const got = await page.evaluate((paths) => ({
        folders: paths.map((path) => folderOfFile(path)),
        placeholder: document.getElementById('s-sync-path').placeholder,
        layout: document.getElementById('cfg-layout').textContent,
      }), platform.folders.map(([path]) => path));
      assert.deepEqual(got, {
        folders: platform.folders.map(([, folder]) => folder),
        placeholder: platform.folderExample,
        layout: platform.layout,
      });
    });
  }

  test('the interval field as whole minutes, 15 when it does not parse or is 0', async () => {
    const page = await open();
    const cases = [['15', 15], ['30', 30], ['1440', 1440], ['12.7', 12], ['', 15], ['0', 15], ['abc', 15], ['-5', -5], ['7 days', 7]];
    const got = await page.evaluate((inputs) => inputs.map((text) => intervalFrom(text)), cases.map(([text]) => text));
    assert.deepEqual(got, cases.map(([, minutes]) => minutes));
  });
});
