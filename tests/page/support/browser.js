// Debian's chromium, headless, with a fresh profile that is removed on close.
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const puppeteer = require('puppeteer-core');

const CHROMIUM = process.env.ZV_CHROMIUM || '/usr/bin/chromium';

async function launchBrowser() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'zv-page-chromium-'));
  const browser = await puppeteer.launch({
    executablePath: CHROMIUM,
    ignoreDefaultArgs: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--lang=en-US',
      `--user-data-dir=${profile}`,
    ],
    env: { ...process.env, LANG: 'en_US.UTF-8', TZ: 'UTC' },
    protocolTimeout: 60000,
  });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    try {
      await close();
    } finally {
      fs.rmSync(profile, { recursive: true, force: true });
    }
  };
  return browser;
}

// Where tests put what a person should look at (screenshots); the build tree's
// test output when run from CTest.
function testOutputDir() {
  const dir = process.env.ZV_PAGE_OUTPUT || path.resolve(__dirname, '..', '..', '..', 'build', 'test-output', 'page');
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

module.exports = { launchBrowser, testOutputDir };
