// Sync Log: the last 100 runs, newest first. A run with errors opens to show
// why, its kept failure lines grouped by cause.

const LOG_LIMIT = 100;
const LOG_COLUMNS = 6;

function loadLog() {
  return whileBusy('log', () => loadLogRuns());
}

async function loadLogRuns() {
  const tbody = document.getElementById('log-tbody');
  try {
    const runs = await invoke('get_sync_log', { limit: LOG_LIMIT });
    if (runs.length === 0) placeholderRow(tbody, 'No sync runs yet');
    else setRows(tbody, runs.map(logRow));
  } catch (error) {
    errorRow(tbody, errorText(error));
  }
}

function logRow(run) {
  const errors = toInteger(run.errors);
  const finished = run.finished_at ? fmtDate(run.finished_at) : el('span', { className: 'muted', text: '—' });
  // The badge keeps its chevron beside it also in the narrowest window.
  const errorsCell = errors > 0
    ? el('td', { className: 'nowrap' }, badge(`${errors} errors`, 'red'), icon('fa-chevron-right', 'toggle-icon'))
    : cell(badge('0', 'green'));
  const row = el('tr', { className: 'log-run', dataset: { logId: run.id } },
    el('td', { className: 'nowrap', text: fmtDate(run.started_at) }),
    el('td', { className: 'nowrap' }, finished),
    cell(groupCount(run.files_downloaded)),
    el('td', { className: 'nowrap', text: humanBytes(run.bytes_downloaded) }),
    errorsCell,
    el('td', { className: 'result-text' }, run.message ? run.message : '—', removalNote(run)));
  if (errors > 0) makeExpandable(row, run.id);
  return row;
}

// Click, Enter or Space on the row shows or hides its failure lines in a row below.
function makeExpandable(row, logId) {
  row.classList.add('has-failures');
  row.tabIndex = 0;
  row.setAttribute('role', 'button');
  row.setAttribute('aria-expanded', 'false');
  row.title = 'Show why this run failed';
  const toggle = () => toggleFailures(row, logId);
  row.addEventListener('click', toggle);
  row.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      toggle();
    }
  });
}

async function toggleFailures(row, logId) {
  const open = row.nextElementSibling?.classList.contains('log-failures');
  if (open) {
    row.nextElementSibling.remove();
    row.setAttribute('aria-expanded', 'false');
    return;
  }
  const body = el('td', { attrs: { colspan: LOG_COLUMNS } }, el('div', { className: 'failure-note', text: 'Loading…' }));
  row.after(el('tr', { className: 'log-failures' }, body));
  row.setAttribute('aria-expanded', 'true');
  try {
    const causes = await invoke('get_sync_problems', { logId });
    if (causes.length === 0) {
      body.replaceChildren(el('div', {
        className: 'failure-note',
        text: 'No details were kept for this run beyond its result.',
      }));
    } else {
      const syncPath = await currentSyncPath();
      body.replaceChildren(el('div', { className: 'failure-title', text: 'Why this run failed' }), causeList(causes, syncPath),
        failedFilesSection(logId));
    }
  } catch (error) {
    body.replaceChildren(el('div', { className: 'failure-error', text: errorText(error) }));
  }
}
