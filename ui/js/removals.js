// The old versions the retention policy removed after a run, told beside the
// run's own message (which stays as it is): in its Sync Log row, and for the
// newest run on the dashboard.

// "Removed 12 old file(s) (1.20 GB)", or "" for a run that removed nothing.
function removalText(run) {
  const files = toInteger(run?.files_removed);
  if (files <= 0) return '';
  return `Removed ${groupCount(files)} old file(s) (${humanBytes(run.bytes_removed)})`;
}

// The note under a Sync Log row's result, or null.
function removalNote(run) {
  const text = removalText(run);
  return text ? el('div', { className: 'removal-note', text }) : null;
}

// Adds the newest run's removals to the dashboard's last-sync line.
async function showLastRemovals() {
  try {
    const [run] = await invoke('get_sync_log', { limit: 1 });
    const text = removalText(run);
    const banner = document.getElementById('last-sync-banner');
    if (text && !banner.hidden) banner.append(' · ', text);
  } catch {
    // The line keeps what it showed.
  }
}
