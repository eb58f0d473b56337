// The Restore page: one server's application chosen among the feeds recorded
// here (get_backup_feeds), its versions newest first grouped by day
// (get_versions, a page at a time), an "As of" date and time that jumps to the
// newest version at or before it, and per version "Show in folder" and
// "Save a copy…" (the folder chooser, then save_version_copy; a file already
// there is replaced only after the user agrees).

const restoreState = { feeds: [], feed: null, next: null, loading: false };

const RESTORE_STATES = {
  intact: ['intact', 'green'],
  here: ['here', 'blue'],
  damaged: ['damaged', 'red'],
  missing: ['missing', 'orange'],
  removed: ['removed by retention', 'grey'],
};

function loadRestore() {
  return whileBusy('restore', async () => {
    const select = document.getElementById('restore-feed');
    let feeds;
    try {
      feeds = await invoke('get_backup_feeds');
    } catch (error) {
      restoreMessage(String(error), true);
      return;
    }
    restoreState.feeds = Array.isArray(feeds) ? feeds : [];
    const chosen = select.value;
    select.replaceChildren(...restoreState.feeds.map((feed, index) =>
      el('option', { text: `${feed.server_name} — ${feed.app_name}`, attrs: { value: index } })));
    if (restoreState.feeds.length === 0) {
      restoreMessage('No backups are recorded here yet.', false);
      return;
    }
    if (chosen !== '' && Number(chosen) < restoreState.feeds.length) select.value = chosen;
    await loadRestoreVersionsNow(null);
  });
}

function restoreMessage(text, isError) {
  const list = document.getElementById('restore-list');
  list.replaceChildren(el('p', { className: isError ? 'restore-error' : 'restore-empty', text, attrs: { role: isError ? 'alert' : 'status' } }));
  document.getElementById('restore-more').hidden = true;
}

function chosenFeed() {
  const index = Number(document.getElementById('restore-feed').value);
  return restoreState.feeds[index] || null;
}

// Loads the first page (asOf null: the newest versions; else from the newest
// version at or before it) and replaces the list.
function loadRestoreVersions(asOf) {
  return whileBusy('restore', () => loadRestoreVersionsNow(asOf));
}

async function loadRestoreVersionsNow(asOf) {
  const feed = chosenFeed();
  if (!feed) return;
  const args = { serverId: feed.server_id, appName: feed.app_name, limit: 100 };
  if (asOf) args.asOf = asOf;
  let answer;
  try {
    answer = await invoke('get_versions', args);
  } catch (error) {
    restoreMessage(String(error), true);
    return;
  }
  document.getElementById('restore-list').replaceChildren();
  if (asOf && !answer.asOfFound) {
    restoreMessage(`No version is as old as ${asOf.replace('T', ' ')}.`, false);
    return;
  }
  appendRestoreVersions(answer);
  if (asOf) {
    const first = document.querySelector('#restore-list .restore-version');
    if (first) {
      first.classList.add('restore-picked');
      first.scrollIntoView({ block: 'start' });
      first.focus();
    }
  }
}

function loadMoreRestoreVersions() {
  return whileBusy('restore', loadMoreRestoreVersionsNow);
}

async function loadMoreRestoreVersionsNow() {
  const feed = chosenFeed();
  if (!feed || !restoreState.next || restoreState.loading) return;
  restoreState.loading = true;
  try {
    const answer = await invoke('get_versions', { serverId: feed.server_id, appName: feed.app_name, limit: 100, ...restoreState.next });
    appendRestoreVersions(answer);
  } catch (error) {
    restoreMessage(String(error), true);
  } finally {
    restoreState.loading = false;
  }
}

// Adds a page of versions under day headings (a day continued from the page
// before keeps its heading).
function appendRestoreVersions(answer) {
  const list = document.getElementById('restore-list');
  for (const version of answer.versions || []) {
    const day = version.created_at ? String(version.created_at).substring(0, 10) : 'Unknown date';
    let group = list.lastElementChild;
    if (!group || group.dataset.day !== day) {
      const headingId = `restore-day-${list.children.length}`;
      group = el('section', { className: 'restore-day', dataset: { day }, attrs: { 'aria-labelledby': headingId } },
        el('h3', { className: 'restore-day-head', text: day, attrs: { id: headingId } }),
        el('ul', { className: 'restore-versions' }));
      list.append(group);
    }
    group.querySelector('ul').append(restoreVersionItem(version));
  }
  restoreState.next = answer.more ? answer.next : null;
  document.getElementById('restore-more').hidden = !answer.more;
}

function restoreVersionItem(version) {
  const [stateText, colour] = RESTORE_STATES[version.state] || [String(version.state), 'grey'];
  const time = version.created_at ? fmtDate(version.created_at).substring(11) || '—' : '—';
  const here = version.state !== 'removed' && version.state !== 'missing';
  const label = `${time}, ${version.file_name}, ${humanBytes(version.size)}, ${stateText}`;
  const show = el('button', { className: 'btn btn-outline btn-sm', text: 'Show in folder', attrs: { type: 'button' } });
  show.addEventListener('click', () => showVersionFolder(version));
  const save = el('button', { className: 'btn btn-outline btn-sm', text: 'Save a copy…', attrs: { type: 'button' } });
  save.addEventListener('click', () => saveVersionCopy(version, save));
  show.disabled = !here;
  save.disabled = !here;
  const item = el('li', { className: 'restore-version', attrs: { tabindex: '-1', 'aria-label': label }, dataset: { versionId: version.version_id } },
    el('span', { className: 'restore-time', text: time }),
    el('span', { className: 'restore-name', text: String(version.file_name), title: String(version.local_path) }),
    el('span', { className: 'restore-size', text: humanBytes(version.size) }),
    el('span', { className: 'restore-type' }, badge(String(version.type), TYPE_COLOURS[version.type] || 'grey')),
    el('span', { className: 'restore-state' }, badge(stateText, colour)),
    el('span', { className: 'restore-actions' }, show, save));
  if (version.archive_check && String(version.archive_check).startsWith('damaged: ')) {
    item.title = String(version.archive_check);
  }
  return item;
}

async function showVersionFolder(version) {
  const path = String(version.local_path);
  const folder = path.substring(0, path.lastIndexOf('/')) || '/';
  try {
    await invoke('open_folder', { path: folder });
  } catch (error) {
    restoreStatus(String(error), true);
  }
}

async function saveVersionCopy(version, button) {
  let folder;
  try {
    folder = await window.__ZORVANE__.dialog.chooseFolder('');
  } catch (error) {
    restoreStatus(String(error), true);
    return;
  }
  if (!folder) return;
  button.disabled = true;
  restoreStatus(`Saving a copy of ${version.file_name}…`, false);
  try {
    let saved;
    try {
      saved = await invoke('save_version_copy', { versionId: version.version_id, toFolder: folder });
    } catch (error) {
      const text = String(error);
      if (!text.includes(' already exists in ')) throw error;
      if (!(await window.__ZORVANE__.dialog.confirm(`${text}. Replace it?`))) {
        restoreStatus('', false);
        return;
      }
      saved = await invoke('save_version_copy', { versionId: version.version_id, toFolder: folder, overwrite: true });
    }
    restoreStatus(`Saved ${saved.path}`, false);
  } catch (error) {
    restoreStatus(String(error), true);
  } finally {
    button.disabled = false;
  }
}

function restoreStatus(text, isError) {
  const status = document.getElementById('restore-status');
  status.textContent = text;
  status.classList.toggle('restore-error', isError);
}

function setUpRestorePage() {
  document.getElementById('restore-feed').addEventListener('change', () => loadRestoreVersions(null));
  document.getElementById('restore-more').addEventListener('click', loadMoreRestoreVersions);
  document.getElementById('restore-as-of-form').addEventListener('submit', (event) => {
    event.preventDefault();
    const value = document.getElementById('restore-as-of').value;
    loadRestoreVersions(value ? value.replace('T', ' ') : null);
  });
  document.getElementById('restore-newest').addEventListener('click', () => loadRestoreVersions(null));
}
