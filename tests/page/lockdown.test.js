// The page's Content-Security-Policy: it allows only the page's own scripts,
// styles, fonts and images, the page works under it, and it stops what an
// attacker would try (inline script, eval, other origins).
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { describe, test, before, after } = require('node:test');
const { usePageHarness, UI_DIR } = require('./support/harness');
const driver = require('./support/page_driver');
const fixtures = require('./support/fixtures');

// The policy as index.html declares it, as directive -> sources.
function declaredPolicy() {
  const html = fs.readFileSync(path.join(UI_DIR, 'index.html'), 'utf8');
  const metas = [...html.matchAll(/<meta http-equiv="Content-Security-Policy" content="([^"]+)">/g)];
  assert.equal(metas.length, 1, 'one policy');
  assert.ok(html.indexOf(metas[0][0]) < html.search(/<(?:link|script)\b/), 'declared before anything loads');
  return new Map(metas[0][1].split(';').map((d) => d.trim().split(/\s+/)).map(([name, ...sources]) => [name, sources]));
}

// Records every policy violation of the page, from before its first script.
function recordViolations() {
  window.__violations = [];
  document.addEventListener('securitypolicyviolation', (event) => {
    window.__violations.push(`${event.violatedDirective} ${event.blockedURI}`);
  });
}

describe('page lock-down', () => {
  const harness = usePageHarness();
  // A server of another origin, counting what reaches it.
  const remote = { hits: [] };
  before(async () => {
    remote.server = http.createServer((request, response) => {
      remote.hits.push(request.url);
      response.end('window.__remoteRan = true;');
    });
    await new Promise((resolve) => remote.server.listen(0, '127.0.0.1', resolve));
    remote.url = `http://127.0.0.1:${remote.server.address().port}`;
  });
  after(() => new Promise((resolve) => remote.server.close(resolve)));

  test('the policy allows only the page\'s own scripts, styles, fonts and images', () => {
    const policy = declaredPolicy();
    assert.deepEqual(policy.get('default-src'), ["'none'"]);
    for (const kind of ['script-src', 'style-src', 'font-src']) assert.deepEqual(policy.get(kind), ["'self'"], kind);
    // data: only for the page's empty icon: an image, never code.
    assert.deepEqual(policy.get('img-src'), ["'self'", 'data:']);
    assert.deepEqual(policy.get('connect-src'), ["'self'"]);
    assert.deepEqual(policy.get('base-uri'), ["'none'"]);
    assert.deepEqual(policy.get('form-action'), ["'none'"]);
  });

  test('every page works without a violation, and inline script, eval and other origins are refused', async () => {
    const page = await harness.openAt('dashboard', { answers: fixtures.connectedAnswers(), beforeLoad: recordViolations });
    for (const name of ['files', 'log', 'settings', 'dashboard']) await driver.goToPage(page, name);
    assert.deepEqual(await page.evaluate(() => window.__violations), [], 'the page itself breaks no rule');
    const fonts = await page.evaluate(async () => {
      await document.fonts.ready;
      return [...document.fonts].filter((font) => font.status === 'loaded').map((font) => font.family);
    });
    assert.ok(fonts.some((family) => /Font Awesome/.test(family)), `the icon font loads (${fonts})`);

    const attempts = await page.evaluate(async (remoteUrl) => {
      const outcome = {};
      const inline = document.createElement('script');
      inline.textContent = 'window.__inlineRan = true;';
      document.body.append(inline);
      outcome.inline = Boolean(window.__inlineRan);
      // From a timer, as the page's own code would: code that DevTools runs
      // directly may always evaluate strings.
      const later = (work) => new Promise((resolve) => setTimeout(() => {
        try {
          resolve(work());
        } catch (error) {
          resolve(error.name);
        }
      }));
      outcome.eval = await later(() => eval('"ran"'));
      outcome.fn = await later(() => new Function('return "ran"')());
      const handler = document.createElement('div');
      handler.setAttribute('onclick', 'window.__handlerRan = true');
      document.body.append(handler);
      handler.click();
      outcome.handler = Boolean(window.__handlerRan);
      const remoteScript = document.createElement('script');
      remoteScript.src = `${remoteUrl}/x.js`;
      outcome.remoteScript = await new Promise((resolve) => {
        remoteScript.onload = () => resolve('loaded');
        remoteScript.onerror = () => resolve('refused');
        document.body.append(remoteScript);
      });
      outcome.fetch = await fetch(`${remoteUrl}/data`).then(() => 'fetched', () => 'refused');
      outcome.image = await new Promise((resolve) => {
        const image = new Image();
        image.onload = () => resolve('loaded');
        image.onerror = () => resolve('refused');
        image.src = `${remoteUrl}/x.png`;
      });
      return outcome;
    }, remote.url);
    assert.deepEqual(attempts, {
      inline: false, eval: 'EvalError', fn: 'EvalError', handler: false,
      remoteScript: 'refused', fetch: 'refused', image: 'refused',
    });
    assert.deepEqual(remote.hits, [], 'nothing reached the other origin');
    const violations = await page.evaluate(() => window.__violations);
    for (const directive of ['script-src-elem', 'script-src', 'connect-src', 'img-src']) {
      assert.ok(violations.some((v) => v.startsWith(directive)), `${directive} refused something: ${violations}`);
    }
  });
});
