// Why the last sync failed, where it is seen: the dashboard's problem banner
// and the Sync Log's opened runs, both from the run's failures grouped by cause
// (get_sync_problems), each cause with its count, one example file and a hint.

// The newest run that has ended, and its causes when it had errors; null when
// no run has ended yet. A run without kept lines has its message as its one cause.
async function lastRunProblems() {
  const runs = await invoke('get_sync_log', { limit: 20 });
  const run = runs.find((entry) => entry.finished_at);
  if (!run) return null;
  if (toInteger(run.errors) === 0) return { run, causes: [] };
  return { run, causes: await runCauses(run) };
}

async function runCauses(run) {
  const causes = await invoke('get_sync_problems', { logId: run.id });
  if (causes.length > 0) return causes;
  return [{ cause: String(run.message ?? ''), kind: 'run', count: toInteger(run.errors), example: '' }];
}

// "3 versions could not be synced · 1 server listing could not be read". What
// stopped the whole run (kind 'run') is no version's failure.
function problemHeadline(run, causes) {
  const countOf = (kind) => causes.filter((cause) => cause.kind === kind).reduce((sum, cause) => sum + toInteger(cause.count), 0);
  const listings = countOf('listing');
  const versions = Math.max(0, toInteger(run.errors) - listings - countOf('run'));
  const parts = [];
  if (versions > 0 && causes.some((cause) => cause.kind === 'version' || cause.kind === 'other')) {
    parts.push(`${groupCount(versions)} ${versions === 1 ? 'version' : 'versions'} could not be synced`);
  }
  if (listings > 0) parts.push(`${groupCount(listings)} ${listings === 1 ? 'server listing' : 'server listings'} could not be read`);
  return parts.length > 0 ? parts.join(' · ') : 'The last sync failed';
}

// The sync folder, for telling a folder refused below it from the sync folder
// itself; '' when the core cannot say.
async function currentSyncPath() {
  try {
    return String((await invoke('get_disk_usage')).sync_path ?? '');
  } catch {
    return '';
  }
}

// The causes as a list: the exact text, how many it hit, an example, and the
// hint (for a folder refused below the sync folder `syncPath`, the one that
// names that folder).
function causeList(causes, syncPath = '') {
  return el('ul', { className: 'cause-list' }, ...causes.map((cause) => {
    const count = toInteger(cause.count);
    const facts = [];
    if (cause.cause_kind === 'not_restorable') {
      // The count is in the cause's own text.
    } else if (cause.kind === 'version' || cause.kind === 'other') facts.push(`${groupCount(count)} ${count === 1 ? 'version' : 'versions'}`);
    else if (cause.kind === 'listing') facts.push(`${groupCount(count)} ${count === 1 ? 'server' : 'servers'}`);
    if (cause.example) facts.push(`for example ${cause.example}`);
    const hint = el('div', { className: 'cause-hint' });
    showHintIn(hint, cause.cause, undefined, cause.cause_kind);
    // The core says when downloading again cannot help: the server's copy is damaged too.
    if (cause.note) {
      hint.textContent = String(cause.note);
      hint.hidden = false;
    }
    const folderHint = refusedFolderHint(cause, syncPath);
    if (folderHint) {
      hint.textContent = folderHint;
      hint.hidden = false;
    }
    return el('li', { className: 'cause' },
      el('span', { className: 'cause-text', text: cause.cause }),
      facts.length > 0 ? el('span', { className: 'cause-facts', text: ` — ${facts.join(', ')}` }) : null,
      hint);
  }));
}

// The dashboard's banner: shown after a run with errors and while problems
// that outlast runs stand (backups that cannot be restored, feeds whose backup
// is overdue); gone when none is left.
// `feeds` is fetchBackupFeeds' answer (null: the core could not say).
async function loadRunProblemBanner(feeds = null) {
  const banner = document.getElementById('run-problem-banner');
  let problems;
  try {
    problems = await bannerProblems(feeds);
  } catch {
    return;  // the banner keeps what it showed
  }
  const causes = problems ? [...problems.runCauses, ...problems.standing] : [];
  if (causes.length === 0) {
    banner.hidden = true;
    banner.replaceChildren();
    delete banner.dataset.signature;
    return;
  }
  const { run, runCauses, standing } = problems;
  const syncPath = await currentSyncPath();
  const when = runCauses.length > 0 ? ` — sync of ${fmtDate(run.started_at)}` : '';
  const headline = [
    ...(runCauses.length > 0 ? [problemHeadline(run, runCauses)] : []),
    ...standingHeadlines(standing),
  ].join(' · ');
  banner.dataset.logId = String(run.id);
  // Runs failing one after the other for the same causes keep the banner as it
  // is (a button being pressed or holding the focus stays); only its time moves.
  // (The example file may differ from run to run; it does not count as a change.)
  const signature = JSON.stringify([headline, causes.map((cause) => [cause.cause, cause.kind, cause.count, cause.folder]), syncPath]);
  if (!banner.hidden && banner.dataset.signature === signature) {
    banner.querySelector('.problem-when').textContent = when;
    return;
  }
  banner.dataset.signature = signature;
  banner.replaceChildren(
    el('div', { className: 'problem-head' }, icon('fa-triangle-exclamation'),
      el('strong', { text: headline }),
      el('span', { className: 'problem-when', text: when })),
    causeList(causes, syncPath),
    el('div', { className: 'problem-actions' }, ...problemActions(causes, syncPath, runCauses.length > 0)),
    el('div', { className: 'problem-action-error', attrs: { role: 'alert' }, hidden: true }));
  banner.hidden = false;
}

// What the banner shows: the newest run that has ended, its causes when it had
// errors (`runCauses`), and the problems that stand whatever the runs did
// (`standing`); null when no run has ended yet. The run's causes and the
// backups that cannot be restored come in one answer, told apart by kind.
async function bannerProblems(feeds) {
  const runs = await invoke('get_sync_log', { limit: 20 });
  const run = runs.find((entry) => entry.finished_at);
  if (!run) return null;
  const answer = await invoke('get_sync_problems', { logId: run.id, restorable: true });
  const damaged = answer.filter((cause) => cause.cause_kind === 'not_restorable');
  let runCauses = [];
  if (toInteger(run.errors) > 0) {
    runCauses = answer.filter((cause) => cause.cause_kind !== 'not_restorable');
    if (runCauses.length === 0) runCauses = [{ cause: String(run.message ?? ''), kind: 'run', count: toInteger(run.errors), example: '' }];
  }
  return { run, runCauses, standing: [...damaged, ...lateFeedCauses(feeds)] };
}

// The feeds of `feeds` whose backup is overdue, as one cause naming them ("2
// backups are late: web-01 — shop, db-02 — crm"); none when `feeds` is null.
function lateFeedCauses(feeds) {
  const late = (feeds ?? []).filter((feed) => feed.state === 'late');
  if (late.length === 0) return [];
  const names = late.map((feed) => `${String(feed.server_name ?? '')} — ${String(feed.app_name ?? '')}`).join(', ');
  const count = late.length;
  return [{
    cause: `${groupCount(count)} ${count === 1 ? 'backup is' : 'backups are'} late: ${names}`,
    kind: 'feed', cause_kind: 'feed_late', count, example: '',
  }];
}

// The standing problems' parts of the headline: "3 backups cannot be
// restored" (over every reason), "1 backup is late".
function standingHeadlines(standing) {
  const countOf = (kind) => standing.filter((cause) => cause.cause_kind === kind).reduce((sum, cause) => sum + toInteger(cause.count), 0);
  const damaged = countOf('not_restorable');
  const late = countOf('feed_late');
  const parts = [];
  if (damaged > 0) parts.push(`${groupCount(damaged)} ${damaged === 1 ? 'backup cannot' : 'backups cannot'} be restored`);
  if (late > 0) parts.push(`${groupCount(late)} ${late === 1 ? 'backup is' : 'backups are'} late`);
  return parts;
}

// The buttons that fit the causes: signing in again, another folder (or, for
// a folder refused below the sync folder `syncPath`, that folder shown), the
// files that cannot be restored, the late feeds, and, after a failed run
// (`runFailed`), its details in the Sync Log and trying again.
function problemActions(causes, syncPath = '', runFailed = true) {
  const below = causes.filter((cause) => refusedBelowSyncFolder(cause, syncPath));
  const kinds = new Set(causes.filter((cause) => !below.includes(cause)).map((cause) => failureKind(cause.cause, cause.cause_kind)));
  const actions = [];
  if (kinds.has('signIn')) {
    actions.push(actionButton('problem-sign-in-btn', 'fa-key', 'Sign in again', 'btn-primary', () => openSettingsAt('cfg-password')));
  }
  if (kinds.has('folder') || kinds.has('diskFull')) {
    actions.push(actionButton('problem-folder-btn', 'fa-folder-open', 'Choose another folder', 'btn-primary', () => openSettingsAt('cfg-sync-path')));
  }
  if (kinds.has('diskReserve')) {
    actions.push(actionButton('problem-open-folder-btn', 'fa-folder-open', 'Open folder', 'btn-primary', () => openSyncFolder()));
  }
  if (below.length > 0) {
    actions.push(actionButton('problem-show-folder-btn', 'fa-folder-open', 'Show folder', 'btn-primary', () => showRefusedFolder(below[0].folder)));
  }
  if (kinds.has('notRestorable')) {
    actions.push(actionButton('problem-damaged-btn', 'fa-file-circle-exclamation', 'Show files', 'btn-outline', () => showPage('files')));
  }
  if (kinds.has('feedLate')) {
    actions.push(actionButton('problem-feeds-btn', 'fa-clock', 'Show feeds', 'btn-outline', () => showLateFeeds()));
  }
  if (runFailed) {
    actions.push(actionButton('problem-details-btn', 'fa-list-check', 'Show details', 'btn-outline', () => showRunInLog(Number(document.getElementById('run-problem-banner').dataset.logId))));
    actions.push(actionButton('problem-retry-btn', 'fa-rotate', 'Retry now', 'btn-outline', () => syncNow()));
  }
  return actions;
}

// Brings the dashboard's Backup Feeds into view, its first late row focused.
function showLateFeeds() {
  const card = document.getElementById('feeds-card');
  card.scrollIntoView({ block: 'start' });
  const row = card.querySelector('tr.feed-late');
  if (row) {
    row.tabIndex = -1;
    row.focus();
  }
}

// Opens the folder a cause names in the file manager; a failure is shown under the buttons.
async function showRefusedFolder(folder) {
  const shown = document.querySelector('#run-problem-banner .problem-action-error');
  try {
    await invoke('open_folder', { path: folder });
    if (shown) shown.hidden = true;
  } catch (error) {
    if (!shown) return;
    shown.textContent = errorText(error);
    shown.hidden = false;
  }
}

function actionButton(id, iconName, label, style, onClick) {
  const button = el('button', { className: `btn btn-sm ${style}`, attrs: { type: 'button', id } }, icon(iconName), ` ${label}`);
  button.addEventListener('click', onClick);
  return button;
}

async function openSettingsAt(fieldId) {
  await showPage('settings');
  const field = document.getElementById(fieldId);
  field.focus();
  field.select?.();
}

// Opens the Sync Log with the run's failures shown under its row.
async function showRunInLog(logId) {
  await showPage('log');
  const row = document.querySelector(`#log-tbody tr.log-run[data-log-id="${Number(logId)}"]`);
  if (!row) return;
  if (row.getAttribute('aria-expanded') !== 'true') await toggleFailures(row, logId);
  row.scrollIntoView({ block: 'center' });
  row.focus();
}
