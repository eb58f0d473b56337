// Driving the agent's page through any puppeteer Page: headless Chromium with a
// stand-in core, or the real agent window over its DevTools port. Nothing here
// knows which core answers.
'use strict';

const TITLES = { dashboard: 'Dashboard', files: 'Local Files', log: 'Sync Log', settings: 'Settings', restore: 'Restore' };

// Waits until the splash is gone and tells where start-up ended: 'setup' or 'dashboard'.
async function waitForStartup(page, { timeout = 20000 } = {}) {
  await page.waitForFunction(() => !document.getElementById('splash-screen'), { timeout });
  return page.evaluate(() => (document.getElementById('setup-screen').hidden ? 'dashboard' : 'setup'));
}

async function waitForSetupScreen(page, { timeout = 20000 } = {}) {
  await page.waitForFunction(() => !document.getElementById('splash-screen') &&
    !document.getElementById('setup-screen').hidden, { timeout });
}

// Replaces an input's value as a user would (select all, type), firing input events.
async function typeInto(page, selector, value) {
  await page.$eval(selector, (input) => {
    input.focus();
    input.select();
  });
  await page.keyboard.press('Backspace');
  if (value !== '') await page.type(selector, value);
}

// Fills the setup form (fields left undefined keep what they hold) and presses
// Connect & Save.
async function logInThroughSetup(page, { serverUrl, username, password, syncPath, intervalMinutes } = {}) {
  await waitForSetupScreen(page);
  const fields = [['#s-server-url', serverUrl], ['#s-username', username], ['#s-password', password],
    ['#s-sync-path', syncPath], ['#s-interval', intervalMinutes]];
  for (const [selector, value] of fields) {
    if (value !== undefined) await typeInto(page, selector, String(value));
  }
  await page.click('#setup-save-btn');
}

// The setup form's error text once it shows one.
async function waitForSetupError(page, { timeout = 20000 } = {}) {
  await page.waitForSelector('#setup-error:not([hidden])', { timeout });
  await page.waitForFunction(() => !document.getElementById('setup-save-btn').disabled, { timeout });
  return page.$eval('#setup-error', (box) => box.textContent);
}

// Waits for the dashboard to be on screen with its loads finished.
async function waitForDashboard(page, { timeout = 20000 } = {}) {
  await page.waitForFunction(() => {
    const dashboard = document.getElementById('page-dashboard');
    return !document.getElementById('splash-screen') &&
      document.getElementById('setup-screen').hidden &&
      !dashboard.hidden && !dashboard.hasAttribute('aria-busy') &&
      document.querySelector('#servers-tbody td').textContent !== 'Loading…';
  }, { timeout });
}

// Waits until a page's loads have finished.
async function waitForPageIdle(page, name, { timeout = 20000 } = {}) {
  await page.waitForFunction((n) => !document.getElementById(`page-${n}`).hasAttribute('aria-busy'), { timeout }, name);
}

// Clicks a navigation item and waits for that page to be shown and loaded.
async function goToPage(page, name, { timeout = 20000 } = {}) {
  await page.click(`.nav-item[data-page="${name}"]`);
  await page.waitForFunction((n, title) => !document.getElementById(`page-${n}`).hidden &&
    document.getElementById('page-title').textContent === title, { timeout }, name, TITLES[name]);
  await waitForPageIdle(page, name, { timeout });
}

// Clicks a button of a page (Prev, Next, …) and waits for the load it starts.
async function clickAndWait(page, selector, pageName, { timeout = 20000 } = {}) {
  await page.click(selector);
  await waitForPageIdle(page, pageName, { timeout });
}

// The shown rows of a table body, each as the texts of its cells (a line break
// and any run of white space read as one space; text as the page holds it,
// before CSS changes its case).
async function readTable(page, tbodyId) {
  return page.$eval(`#${tbodyId}`, (tbody) => [...tbody.rows]
    .filter((row) => !row.hidden)
    .map((row) => [...row.cells].map((cell) => {
      const copy = cell.cloneNode(true);
      for (const lineBreak of copy.querySelectorAll('br')) lineBreak.replaceWith(' ');
      return copy.textContent.replace(/\s+/g, ' ').trim();
    })));
}

async function textOf(page, selector) {
  return page.$eval(selector, (element) => element.textContent);
}

async function isShown(page, selector) {
  return page.$eval(selector, (element) => !element.closest('[hidden]') && element.getClientRects().length > 0);
}

// Resolves once the page has run what it had in hand when this was called:
// the promise reactions of the answers it was given so far and the zero-delay
// timers queued before (the stand-in core settles its answers on them). One
// more zero-delay timer of the page runs after both.
async function nextTurn(page) {
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
}

// Waits until the page's transitions (the splash's fade, the progress bar's
// fill, a chevron's turn) have come to rest, including any that start as
// others end, and its fonts have loaded. Animations go on as they are: a
// picture shows the splash's loading bar or the stripe of a listing run at
// some step.
async function waitForTransitionsToEnd(page) {
  await page.evaluate(async () => {
    await document.fonts.ready;
    for (;;) {
      const running = document.getAnimations()
        .filter((animation) => 'transitionProperty' in animation && animation.playState === 'running');
      if (running.length === 0) return;
      // A transition cut short (its element gone) rejects: it is over as well.
      await Promise.all(running.map((transition) => transition.finished.catch(() => {})));
    }
  });
}

module.exports = {
  waitForStartup, waitForSetupScreen, typeInto, logInThroughSetup, waitForSetupError, waitForDashboard,
  waitForPageIdle, goToPage, clickAndWait, readTable, textOf, isShown, nextTurn, waitForTransitionsToEnd,
};
