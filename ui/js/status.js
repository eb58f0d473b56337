// The sidebar's status lamp and line, and the top bar's progress of a running sync.

// 'idle' (grey, still), 'active' (green, pulsing) or 'error' (red, still).
function setLed(state) {
  const led = document.getElementById('sync-led');
  led.className = state === 'active' ? 'sync-led' : `sync-led ${state}`;
}

function setStatusText(text) {
  document.getElementById('sync-status-text').textContent = text;
}

// Shows one progress report of a run (the `sync-progress` payload); the report
// that ends the run hides the bar.
function showSyncProgress(report) {
  if (report.finished) {
    hideSyncProgress();
    return;
  }
  const versionsDone = toInteger(report.versions_done);
  const versionsKnown = toInteger(report.versions_known);
  const bytesDone = toInteger(report.bytes_done);
  const bytesKnown = toInteger(report.bytes_known);
  let share = 0;
  if (bytesKnown > 0) share = bytesDone / bytesKnown;
  else if (versionsKnown > 0) share = versionsDone / versionsKnown;
  const percent = Math.round(Math.min(1, Math.max(0, share)) * 100);

  const figures = versionsKnown > 0
    ? `${groupCount(versionsDone)} of ${groupCount(versionsKnown)} files · ${humanBytes(bytesDone)} of ${humanBytes(bytesKnown)}`
    : 'Looking for new backups…';
  drawSyncProgress(figures, String(report.current_file ?? ''), percent);
}

// The bar as a run starts, before its first report.
function showSyncStarting() {
  drawSyncProgress('Starting sync…', '', 0);
}

function hideSyncProgress() {
  document.getElementById('sync-progress').hidden = true;
}

function drawSyncProgress(figures, currentFile, percent) {
  const bar = document.getElementById('sync-progress');
  const file = document.getElementById('sync-progress-file');
  document.getElementById('sync-progress-figures').textContent = figures;
  file.textContent = currentFile;
  file.title = currentFile;
  document.getElementById('sync-progress-fill').style.width = `${percent}%`;
  bar.setAttribute('aria-valuenow', String(percent));
  bar.hidden = false;
}
