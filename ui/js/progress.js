// The top bar's progress of a running sync (the `sync-progress` reports).
// While listings are still arriving the total is unknown, so the bar runs
// without a figure and counts what was found; once every listing is in it
// fills by bytes, with speed and time left. It never moves backwards within a
// run. The bar moves by transform only, on a layer of its own, so it never
// repaints what lies behind it.

const PROGRESS_SPEED_WINDOW_MS = 5000;
const LOCAL_CARDS_INTERVAL_MS = 2000;
let progressShare = 0;
let progressSamples = [];
let localCardsAt = -Infinity;
// Whether the reports are those of the local check rather than of a sync run
// (both come as sync-progress); set by the check while it runs.
let progressChecking = false;

function showSyncProgress(report) {
  if (report.finished) {
    hideSyncProgress();
    return;
  }
  if (!progressChecking) refreshLocalCardsDuringRun();
  const versionsKnown = toInteger(report.versions_known);
  const currentFile = String(report.current_file ?? '');
  if (!report.listing_complete) {
    drawSyncProgress(`Looking for new backups… ${groupCount(versionsKnown)} found`, currentFile, null);
    return;
  }
  const versionsDone = toInteger(report.versions_done);
  const bytesDone = toInteger(report.bytes_done);
  const bytesKnown = toInteger(report.bytes_known);
  let share = 1;
  if (bytesKnown > 0) share = bytesDone / bytesKnown;
  else if (versionsKnown > 0) share = versionsDone / versionsKnown;
  progressShare = Math.max(progressShare, Math.min(1, Math.max(0, share)));

  const now = performance.now();
  progressSamples.push({ at: now, bytes: bytesDone });
  while (progressSamples.length > 2 && now - progressSamples[0].at > PROGRESS_SPEED_WINDOW_MS) progressSamples.shift();
  const counts = [`${progressChecking ? 'Checking local copies: ' : ''}${groupCount(versionsDone)} of ${groupCount(versionsKnown)} files`,
    `${humanBytes(bytesDone)} of ${humanBytes(bytesKnown)}`];
  const rate = [];
  const speed = bytesPerSecond(progressSamples);
  if (speed > 0) {
    rate.push(`${humanBytes(Math.round(speed))}/s`);
    rate.push(`${durationText(Math.max(0, bytesKnown - bytesDone) / speed)} left`);
  }
  drawSyncProgress(counts.join(' · '), currentFile, progressShare, rate.map((part) => ` · ${part}`).join(''));
}

// The bar as a run starts, before its first report.
function showSyncStarting() {
  progressShare = 0;
  progressSamples = [];
  drawSyncProgress('Starting sync…', '', null);
}

function hideSyncProgress() {
  progressShare = 0;
  progressSamples = [];
  document.getElementById('sync-progress').hidden = true;
  document.querySelector('.topbar').classList.remove('with-progress');
  resetStopButton(true);
}

// "Stop" beside the bar of a sync run (not of the local check): the run ends
// within a second, keeping what it fetched, and its row says so.
function wireStopButton() {
  document.getElementById('sync-stop-btn').addEventListener('click', stopSyncRun);
}

async function stopSyncRun() {
  const button = document.getElementById('sync-stop-btn');
  button.disabled = true;
  button.replaceChildren(icon('fa-stop'), ' Stopping…');
  try {
    await invoke('stop_sync', {});
  } catch {
    // The run goes on and the button may be pressed again.
    resetStopButton(false);
  }
}

function resetStopButton(hidden) {
  const button = document.getElementById('sync-stop-btn');
  button.hidden = hidden;
  button.disabled = false;
  button.replaceChildren(icon('fa-stop'), ' Stop');
}

function bytesPerSecond(samples) {
  if (samples.length < 2) return 0;
  const first = samples[0];
  const last = samples[samples.length - 1];
  const seconds = (last.at - first.at) / 1000;
  return seconds > 0 ? (last.bytes - first.bytes) / seconds : 0;
}

// "45 s", "3 min", "1 h 20 min".
function durationText(seconds) {
  const whole = Math.ceil(seconds);
  if (whole < 60) return `${whole} s`;
  const minutes = Math.ceil(whole / 60);
  if (minutes < 60) return `${minutes} min`;
  return `${Math.floor(minutes / 60)} h ${minutes % 60} min`;
}

// `share` is 0..1, or null while the total is not known yet. The file is
// named with what the run does to it now.
// `rate` (speed and time left) follows the figures and is the first to give
// way in a narrow window.
function drawSyncProgress(figures, currentFile, share, rate = '') {
  const bar = document.getElementById('sync-progress');
  const file = document.getElementById('sync-progress-file');
  const fill = document.getElementById('sync-progress-fill');
  document.getElementById('sync-progress-counts').textContent = figures;
  document.getElementById('sync-progress-rate').textContent = rate;
  document.getElementById('sync-progress-figures').title = figures + rate;
  // Only the name gives way when room is short; what is done to it stays whole.
  document.getElementById('sync-progress-verb').textContent =
    currentFile === '' ? '' : `${progressChecking ? 'Checking' : 'Downloading'} `;
  document.getElementById('sync-progress-name').textContent = currentFile;
  file.title = currentFile;
  const indeterminate = share === null;
  bar.classList.toggle('indeterminate', indeterminate);
  if (indeterminate) {
    fill.style.transform = '';
    bar.removeAttribute('aria-valuenow');
  } else {
    fill.style.transform = `scaleX(${share})`;
    bar.setAttribute('aria-valuenow', String(Math.round(share * 100)));
  }
  bar.hidden = false;
  // The class, not a :has() rule: the desktop's web engine may predate it.
  document.querySelector('.topbar').classList.add('with-progress');
  const stop = document.getElementById('sync-stop-btn');
  if (progressChecking) stop.hidden = true;
  else if (stop.hidden) resetStopButton(false);
}

// The dashboard's local cards and Recently Synced follow a run as files
// arrive, at most every 2 s.
async function refreshLocalCardsDuringRun() {
  const now = performance.now();
  if (!isPageVisible('dashboard') || now - localCardsAt < LOCAL_CARDS_INTERVAL_MS) return;
  localCardsAt = now;
  try {
    const usage = await invoke('get_disk_usage');
    document.getElementById('stat-local-files').textContent = groupCount(usage.local_files);
    document.getElementById('stat-local-bytes').textContent = humanBytes(usage.local_bytes);
    fitStatValues();
  } catch {
    // The cards keep what they showed.
  }
  await loadRecentFiles();
}
