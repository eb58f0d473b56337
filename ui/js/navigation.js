// Switching between the four pages.

const PAGE_NAMES = ['dashboard', 'files', 'log', 'settings', 'restore'];
const PAGE_TITLES = { dashboard: 'Dashboard', files: 'Local Files', log: 'Sync Log', settings: 'Settings', restore: 'Restore' };

// Shows one page and loads it (the dashboard is loaded by start-up and syncs,
// and by showing it only when a run ended while it was hidden). Resolves when
// the page's load has ended.
function showPage(name) {
  for (const page of document.querySelectorAll('.content > .page')) page.hidden = true;
  const items = document.querySelectorAll('.nav-item');
  for (const item of items) {
    item.classList.remove('active');
    item.removeAttribute('aria-current');
  }

  const page = document.getElementById(`page-${name}`);
  if (page) page.hidden = false;
  const item = items[PAGE_NAMES.indexOf(name)];
  if (item) {
    item.classList.add('active');
    item.setAttribute('aria-current', 'page');
  }
  document.getElementById('page-title').textContent =
    Object.hasOwn(PAGE_TITLES, name) ? PAGE_TITLES[name] : String(name);

  if (name === 'files') return loadFiles(0);
  if (name === 'log') return loadLog();
  if (name === 'settings') return loadSettings();
  if (name === 'restore') return loadRestore();
  if (name === 'dashboard' && dashboardStale) return loadDashboard();
  return Promise.resolve();
}

// The page currently shown, by name.
function isPageVisible(name) {
  const page = document.getElementById(`page-${name}`);
  return Boolean(page) && !page.hidden;
}

// Marks a page aria-busy while one or more of its loads run, so assistive
// technology (and anything else watching) knows when its contents are final.
const busyLoads = new Map();

async function whileBusy(pageName, load) {
  const page = document.getElementById(`page-${pageName}`);
  busyLoads.set(page, (busyLoads.get(page) || 0) + 1);
  page.setAttribute('aria-busy', 'true');
  try {
    return await load();
  } finally {
    const left = busyLoads.get(page) - 1;
    busyLoads.set(page, left);
    if (left === 0) page.removeAttribute('aria-busy');
  }
}
