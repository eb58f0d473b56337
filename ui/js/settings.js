// Settings: change the connection (signing in again), disconnect, and the local
// storage figures.

const EMPTY_PASSWORD_TEXT = 'Please enter your password to re-authenticate and save settings.';
const SAVED_NOTICE = 'Settings saved. Sync agent is connected.';
const DISCONNECT_QUESTION = 'Disconnect from the server? Existing local files will not be deleted.';

// Fills the form and the storage table; the first error ends the load silently.
function loadSettings() {
  return whileBusy('settings', () => loadSettingsFields());
}

// The server the stored configuration names, as the form was last filled.
let settingsServerUrl = null;

async function loadSettingsFields() {
  try {
    const config = await invoke('get_app_config');
    settingsServerUrl = String(config.server_url);
    document.getElementById('cfg-server-url').value = String(config.server_url);
    document.getElementById('cfg-username').value = String(config.username);
    document.getElementById('cfg-sync-path').value = String(config.sync_path);
    document.getElementById('cfg-interval').value = String(config.interval_minutes);
    // On unless the core says off (a core without the setting checks nothing
    // the box could change, and its default is on); with the other settings
    // that apply at once.
    drawSyncControls(config);
    document.getElementById('cfg-notify-sync-changes').checked = config.notify_sync_changes !== false;
    if (config.is_authenticated) {
      document.getElementById('settings-username').textContent = String(config.username);
      document.getElementById('settings-token-expiry').textContent =
        config.token_expires_at ? fmtDate(config.token_expires_at) : 'unknown';
      document.getElementById('settings-connected-banner').hidden = false;
    }

    fillStorageStats(await invoke('get_disk_usage'));

    const status = await invoke('get_sync_status');
    document.getElementById('info-last-sync').textContent =
      status.last_sync_time ? fmtDate(status.last_sync_time) : 'Never';
    // last_sync_time moves only with a run without errors.
    document.getElementById('info-last-success').textContent =
      status.last_sync_time ? fmtDate(status.last_sync_time) : 'Never';

    await showLastAttempt(config);
    // The setting the configuration does not carry.
    drawHealthPing(await invoke('get_sync_settings'));
  } catch {
    // What was filled stays.
  }
}

// The newest ended run with its result; and, when the server refused the
// stored sign-in in it (a run begun after that sign-in), the expired banner
// instead of the connected one.
async function showLastAttempt(config) {
  const problems = await lastRunProblems();
  const cell = document.getElementById('info-last-attempt');
  if (!problems) {
    cell.textContent = 'Never';
    return;
  }
  const { run, causes } = problems;
  cell.textContent = `${fmtDate(run.finished_at)} — ${run.message ? String(run.message) : '—'}`;
  const afterSignIn = !config.signed_in_at || String(run.started_at) >= String(config.signed_in_at);
  const refused = config.is_authenticated && afterSignIn &&
    causes.some((cause) => failureKind(cause.cause, cause.cause_kind) === 'signIn');
  document.getElementById('settings-expired-banner').hidden = !refused;
  if (refused) document.getElementById('settings-connected-banner').hidden = true;
}

async function saveSettings() {
  const errorBox = document.getElementById('settings-error');
  errorBox.hidden = true;
  hideFailureHint('settings-error-hint');
  const password = document.getElementById('cfg-password');
  if (password.value === '') {
    showErrorBox(errorBox, EMPTY_PASSWORD_TEXT);
    return;
  }
  try {
    if (!(await folderUsable('cfg-sync-path'))) return;
    const serverUrl = document.getElementById('cfg-server-url').value;
    const otherServer = serverUrl.replace(/\/+$/, '') !== String(settingsServerUrl ?? '').replace(/\/+$/, '');
    await invoke('save_app_config', {
      serverUrl,
      username: document.getElementById('cfg-username').value,
      password: password.value,
      syncPath: document.getElementById('cfg-sync-path').value,
      intervalMinutes: intervalFrom(document.getElementById('cfg-interval').value),
      verifyDownloads: document.getElementById('cfg-verify-downloads').checked,
      notifySyncChanges: document.getElementById('cfg-notify-sync-changes').checked,
    });
    password.value = '';
    loadSettings();
    refreshServerFilter();
    // Another server's backups are fetched now, not an interval later.
    if (otherServer) syncNow();
    alert(SAVED_NOTICE);
  } catch (error) {
    showErrorBox(errorBox, `Error: ${errorText(error)}`);
    showFailureHint('settings-error-hint', errorText(error), document.getElementById('cfg-server-url').value);
  }
}

// Asks first; on OK forgets the sign-in and starts the page again (it then ends
// at the setup screen). A failing disconnect leaves everything as it was.
async function disconnectAgent() {
  if (!(await confirm(DISCONNECT_QUESTION))) return;
  try {
    await invoke('disconnect');
  } catch {
    return;
  }
  location.reload();
}

// The interval field as whole minutes; 15 when it does not parse or is 0.
function intervalFrom(text) {
  const minutes = parseInt(text, 10);
  return Number.isNaN(minutes) || minutes === 0 ? 15 : minutes;
}

function showErrorBox(box, text) {
  box.textContent = text;
  box.hidden = false;
}
