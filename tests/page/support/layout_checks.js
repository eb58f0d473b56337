// Layout checks a machine can make on any puppeteer Page showing the agent's
// page (headless Chromium or the real window): nothing overflows its box or runs
// into its neighbour, and nothing scrolls sideways.
'use strict';

// Elements whose text must fit their box, and elements that may cut it with an ellipsis.
const MUST_FIT = [
  '.nav-item', '.sidebar-name', '.sidebar-version', '.btn', '.page-title', '.stat-label', '.stat-value', '.stat-sub',
  '.card-head', '.table th', '.badge', '.field label', '.files-count', '.pager-info', '.splash-status', '.splash-title',
  '.splash-version', '.setup-head', '#sync-progress-figures',
].join(', ');

async function layoutProblems(page) {
  return page.evaluate((mustFit) => {
    const problems = [];
    // A text left only for screen readers (a box of a pixel or less) is not laid out for the eye.
    const shown = (element) => {
      const rects = element.getClientRects();
      return rects.length > 0 && !(rects[0].width <= 1 && rects[0].height <= 1);
    };
    const root = document.documentElement;
    if (root.scrollWidth > root.clientWidth) problems.push(`the window scrolls sideways (${root.scrollWidth} > ${root.clientWidth})`);
    const content = document.querySelector('.content');
    if (shown(content) && content.scrollWidth > content.clientWidth) problems.push(`the content area scrolls sideways (${content.scrollWidth} > ${content.clientWidth})`);
    for (const element of document.querySelectorAll(mustFit)) {
      if (!shown(element)) continue;
      if (element.scrollWidth > element.clientWidth + 1 || element.scrollHeight > element.clientHeight + 1) {
        problems.push(`"${element.textContent.trim().slice(0, 40)}" (${element.className || element.id}) overflows its box`);
      }
    }
    // Neighbours in a row must not run into each other.
    for (const row of ['.topbar', '.tool-row', '.pager', '.stat-cards', '.button-row', '.field-row', '.splash-loader', '.splash']) {
      for (const container of document.querySelectorAll(row)) {
        const boxes = [...container.children].filter((child) => shown(child) && getComputedStyle(child).position !== 'absolute')
          .map((child) => [child, child.getBoundingClientRect()]);
        for (let i = 0; i < boxes.length; i++) {
          for (let j = i + 1; j < boxes.length; j++) {
            const [a, ra] = boxes[i];
            const [b, rb] = boxes[j];
            const overlap = ra.left < rb.right - 0.5 && rb.left < ra.right - 0.5 && ra.top < rb.bottom - 0.5 && rb.top < ra.bottom - 0.5;
            if (overlap) problems.push(`${a.className || a.id} overlaps ${b.className || b.id} in ${row}`);
          }
        }
      }
    }
    return problems;
  }, MUST_FIT);
}

module.exports = { layoutProblems };
