// The status bar's times: "Last sync: just now" only for the minute after a
// run, then "Last: {date}"; and when the background loop runs next.

const JUST_NOW_MS = 60 * 1000;
const JUST_NOW_TEXT = 'Last sync: just now';

// The pending change of "just now" to the date; one at a time.
const syncClock = { timer: null };

// A run has just ended: "Last sync: just now", and a minute later the time it
// ended, unless the line has said something else meanwhile.
function markSyncedJustNow() {
  setStatusText(JUST_NOW_TEXT);
  clearTimeout(syncClock.timer);
  const endedAt = localTimeText(new Date());
  syncClock.timer = setTimeout(() => {
    syncClock.timer = null;
    if (document.getElementById('sync-status-text').textContent === JUST_NOW_TEXT) {
      setStatusText(`Last: ${fmtDate(endedAt)}`);
    }
  }, JUST_NOW_MS);
}

// "2024-05-01 14:03:09", the form of the core's times, in this machine's time.
function localTimeText(date) {
  const two = (value) => String(value).padStart(2, '0');
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())} ` +
    `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`;
}

// What the line under the status says: the loop's next run, or that syncing
// is paused (the loop then makes no runs, whatever time it gives).
const nextSyncLine = { time: '', paused: false };

// The loop's next run (`next_sync_time`, local time text, or null while a run
// is under way): "Next sync at 14:35", with the date when it is not today;
// "Paused" instead while syncing is paused.
function showNextSync(nextSyncTime) {
  nextSyncLine.time = String(nextSyncTime ?? '');
  drawNextSyncLine();
}

// Paused or not (the pause button's state): the sidebar's line and the top
// bar's label say "Paused" instead of a next time.
function showSyncPaused(paused) {
  nextSyncLine.paused = paused;
  document.getElementById('topbar-paused').hidden = !paused;
  drawNextSyncLine();
}

function drawNextSyncLine() {
  const line = document.getElementById('sync-next-text');
  const text = nextSyncLine.time;
  if (nextSyncLine.paused) {
    line.textContent = 'Paused';
    line.hidden = false;
    return;
  }
  if (!/^\d{4}-\d\d-\d\d \d\d:\d\d/.test(text)) {
    line.hidden = true;
    return;
  }
  const today = localTimeText(new Date()).substring(0, 10);
  line.textContent = `Next sync at ${text.substring(0, 10) === today ? text.substring(11, 16) : fmtDate(text)}`;
  line.hidden = false;
}
