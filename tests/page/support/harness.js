// Per-file set-up for the page tests: the served ui/ folder, one headless
// chromium, pages with the stand-in core that are closed after each test and
// must not have thrown.
'use strict';
const assert = require('node:assert/strict');
const path = require('node:path');
const { before, after, afterEach } = require('node:test');
const { startStaticServer } = require('./static_server');
const { launchBrowser } = require('./browser');
const { openWithStandIn, standIn } = require('./stand_in_core');
const { waitForDashboard, goToPage } = require('./page_driver');

const UI_DIR = path.resolve(__dirname, '..', '..', '..', 'ui');
const FIXTURES_DIR = path.resolve(__dirname, '..', 'fixtures');

function usePageHarness() {
  const harness = { pages: [] };
  before(async () => {
    harness.server = await startStaticServer({ '/': UI_DIR, '/fixtures/': FIXTURES_DIR });
    harness.browser = await launchBrowser();
  });
  after(async () => {
    await harness.browser?.close();
    await harness.server?.close();
  });
  afterEach(async () => {
    const pages = harness.pages.splice(0);
    for (const page of pages) {
      const errors = page.pageErrors;
      await page.close().catch(() => {});
      assert.deepEqual(errors, [], 'the page threw');
    }
  });
  // Opens the page (or options.path) with the stand-in core; closed after the test.
  harness.open = async (options) => {
    const page = await openWithStandIn(harness.browser, harness.server.url, options);
    harness.pages.push(page);
    return page;
  };
  // Opens a connected agent's page, waits for the dashboard, forgets the
  // start-up's calls and shows `pageName`.
  harness.openAt = async (pageName, options) => {
    const page = await harness.open(options);
    await waitForDashboard(page);
    await standIn.clearCalls(page);
    if (pageName !== 'dashboard') await goToPage(page, pageName);
    return page;
  };
  return harness;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

module.exports = { usePageHarness, sleep, UI_DIR };
