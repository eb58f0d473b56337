// The files under ui/: what the page refers to exists and is relative, the icon
// set is the pinned one, the pictures are what the window expects, and no page
// script builds markup from strings.
'use strict';
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { describe, test } = require('node:test');

const ROOT = path.resolve(__dirname, '..', '..');
const UI = path.join(ROOT, 'ui');
const read = (file) => fs.readFileSync(path.join(UI, file), 'utf8');
const pageScripts = () => fs.readdirSync(path.join(UI, 'js')).map((name) => `js/${name}`);

describe('page assets', () => {
  test('every file index.html and its stylesheet refer to is under ui/, by a relative URL', () => {
    const html = read('index.html');
    const css = read('css/page.css');
    const htmlRefs = [...html.matchAll(/\b(?:src|href)="([^"]+)"/g)].map((m) => m[1]).filter((ref) => !ref.startsWith('data:'));
    const cssRefs = [...css.matchAll(/url\("([^"]+)"\)/g)].map((m) => path.posix.join('css', m[1]));
    assert.ok(htmlRefs.length > 0 && cssRefs.length > 0);
    for (const ref of [...htmlRefs, ...cssRefs]) {
      assert.doesNotMatch(ref, /^(?:[a-z]+:|\/)/i, `${ref} is relative`);
      assert.ok(fs.existsSync(path.join(UI, path.posix.normalize(ref))), `${ref} exists`);
    }
    assert.deepEqual(htmlRefs.filter((ref) => ref.endsWith('.js')).sort(), pageScripts().sort(), 'every page script is loaded');
    assert.ok(!/desktop\.(js|css)/.test(html), 'the portal files are not loaded by the page');
  });

  test('the embedded Font Awesome is the pinned package\'s, and defines every icon the page uses', () => {
    execFileSync(path.join(ROOT, 'tools', 'vendor-fontawesome'), ['--check'], { stdio: 'pipe' });
    const defined = fs.readFileSync(path.join(UI, 'vendor/fontawesome/css/fontawesome.min.css'), 'utf8');
    const sources = ['index.html', ...pageScripts()].map(read).join('\n');
    const used = new Set([...sources.matchAll(/['" ](fa-[a-z0-9-]+)/g)].map((m) => m[1]).filter((name) => name !== 'fa-solid'));
    assert.ok(used.size >= 20, `found the page's icons (${used.size})`);
    for (const name of used) assert.ok(defined.includes(`.${name}{`) || defined.includes(`.${name},`), `${name} is defined`);
  });

  test('the two pictures are 640 × 640 8-bit RGB PNGs under 400 KB', () => {
    for (const name of ['hero_image_2.png', 'cloud_engineer.png']) {
      const png = fs.readFileSync(path.join(UI, name));
      assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], name);
      assert.equal(png.toString('ascii', 12, 16), 'IHDR');
      assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20), png[24], png[25]], [640, 640, 8, 2], name);
      assert.ok(png.length < 400 * 1024, `${name} is ${png.length} bytes`);
    }
  });

  test('page scripts never turn strings into markup', () => {
    const forbidden = /\.(?:innerHTML|outerHTML)\s*=|insertAdjacentHTML|document\.write|createContextualFragment|\beval\(|new Function/;
    for (const file of [...pageScripts(), 'desktop.js']) assert.doesNotMatch(read(file), forbidden, file);
  });
});
