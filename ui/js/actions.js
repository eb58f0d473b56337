// The top bar's actions and the page's reactions to the core's events.

// Also started by the page itself (a first sync, a sign-in to another server,
// "Download again now"); a second start while one runs does nothing. Resolves
// to whether this call ran one (to its end, with or without errors).
async function syncNow() {
  const button = document.getElementById('sync-now-btn');
  if (button.disabled) return false;
  button.disabled = true;
  button.replaceChildren(icon('fa-rotate', 'fa-spin'), ' Syncing…');
  setLed('active');
  setStatusText('Syncing…');
  showSyncStarting();
  try {
    const result = await invoke('trigger_sync', {});
    markSyncedJustNow();
    setLed(toInteger(result.errors) > 0 ? 'error' : 'active');
    loadDashboard();
  } catch {
    setStatusText('Sync failed');
    setLed('error');
  } finally {
    hideSyncProgress();
    // A disabled button loses the focus; the keyboard user finds it where it was.
    const hadFocus = document.activeElement === button || document.activeElement === document.body;
    button.disabled = false;
    button.replaceChildren(icon('fa-rotate'), ' Sync Now');
    if (hadFocus) button.focus();
  }
  return true;
}

// Opens the sync folder in the file manager; a failure (no file manager, a
// folder that is not there, an unreadable store) is told in its own words.
async function openSyncFolder() {
  try {
    const usage = await invoke('get_disk_usage');
    await invoke('open_folder', { path: usage.sync_path });
  } catch (error) {
    alert(errorText(error));
  }
}

// A background run has ended (`sync-completed`, payload: its SyncResult).
function onSyncCompleted(payload) {
  markSyncedJustNow();
  setLed(toInteger(payload?.errors) > 0 ? 'error' : 'idle');
  if (isPageVisible('dashboard')) loadDashboard();
  else dashboardStale = true;
}
