// Start-up: the splash, then either the setup screen or the dashboard.

// Runs at load and again after a successful setup. Whatever it ends with, it
// shows it no sooner than 2400 ms after it began. A run starts once the
// dashboard shows when the core says one is due (signed in, and the last run
// is older than the interval or there was none) or, with `syncAtOnce`, after
// connecting: nobody waits an interval for the first files.
async function init({ syncAtOnce = false } = {}) {
  const startedAt = performance.now();
  const finish = async (then) => {
    await waitUntilElapsed(startedAt, splashMinimumMs());
    dismissSplash();
    then();
  };

  splashStatus('Loading configuration…');
  let config;
  try {
    config = await invoke('get_app_config');
  } catch {
    return finish(showSetup);
  }
  drawSyncControls(config);
  if (!config.server_url || !config.is_authenticated) {
    // What the agent kept (after Disconnect: the server and the user name)
    // fills the empty fields, so signing in again needs only the password.
    for (const [id, value] of [['s-sync-path', config.sync_path], ['s-server-url', config.server_url], ['s-username', config.username]]) {
      const field = document.getElementById(id);
      if (field.value === '') field.value = String(value ?? '');
    }
    return finish(showSetup);
  }

  // The filter gets the servers with local files now and the central server's
  // list when it answers: start-up never waits for the server.
  splashStatus('Connecting to server…');
  await refreshServerFilter();

  splashStatus('Ready');
  let syncDue = syncAtOnce;
  try {
    const status = await invoke('get_sync_status');
    if (status.last_sync_time) {
      setStatusText(`Last: ${fmtDate(status.last_sync_time)}`);
      setLed('idle');
    }
    syncDue ||= status.sync_due === true;
  } catch {
    return finish(showSetup);
  }

  return finish(() => {
    loadDashboard();
    if (syncDue) syncNow();
  });
}

// Focuses the first empty field (the password after Disconnect).
function showSetup() {
  document.getElementById('setup-screen').hidden = false;
  updateOverlays();
  const empty = SETUP_FIELDS.find((id) => document.getElementById(id).value === '');
  document.getElementById(empty ?? 's-server-url').focus();
}

function hideSetup() {
  document.getElementById('setup-screen').hidden = true;
  updateOverlays();
}

// Connect & Save: signs in with what was typed and, on success, starts again.
// While it waits, Cancel gives the form back at once; the answer that comes
// later is then ignored (a later Connect & Save stores its own settings).
let setupAttempt = 0;

async function doSetup() {
  const errorBox = document.getElementById('setup-error');
  const attempt = ++setupAttempt;
  errorBox.hidden = true;
  markSetupField(null);
  hideFailureHint('setup-error-hint');
  const problem = setupFormProblem();
  if (problem) {
    showSetupProblem(problem);
    return;
  }
  showSetupWaiting(true);
  try {
    if (!(await folderUsable('s-sync-path'))) {
      markSetupField('s-sync-path');
      return;
    }
    const signIn = invoke('save_app_config', {
      serverUrl: document.getElementById('s-server-url').value,
      username: document.getElementById('s-username').value,
      password: document.getElementById('s-password').value,
      syncPath: document.getElementById('s-sync-path').value,
      intervalMinutes: intervalFrom(document.getElementById('s-interval').value),
    });
    await withinSignInLimit(signIn, (seconds) => {
      if (attempt === setupAttempt) showSetupWaiting(true, seconds);
    });
    if (attempt !== setupAttempt) return;
    hideSetup();
    // The page heading takes the focus, so reading goes on where the page begins.
    const heading = document.getElementById('page-title');
    heading.tabIndex = -1;
    heading.focus();
    init({ syncAtOnce: true });
  } catch (error) {
    if (attempt !== setupAttempt) return;
    // A sign-in that answers after the limit is ignored, as after Cancel.
    setupAttempt += 1;
    showSetupWaiting(false);
    showErrorBox(errorBox, errorText(error));
    showFailureHint('setup-error-hint', errorText(error), document.getElementById('s-server-url').value);
    markSetupField(fieldOfSignInError(errorText(error)));
  } finally {
    if (attempt === setupAttempt) showSetupWaiting(false);
  }
}

function cancelSetup() {
  setupAttempt += 1;
  showSetupWaiting(false);
  document.getElementById('s-server-url').focus();
}

// While waiting the button says how long the sign-in has waited ("Connecting… 12 s").
function showSetupWaiting(waiting, seconds = 0) {
  const button = document.getElementById('setup-save-btn');
  const wasWaiting = button.disabled;
  button.disabled = waiting;
  if (waiting) button.replaceChildren(seconds > 0 ? `Connecting… ${seconds} s` : 'Connecting…');
  else button.replaceChildren(icon('fa-plug'), ' Connect & Save');
  const cancel = document.getElementById('setup-cancel-btn');
  cancel.hidden = !waiting;
  if (waiting && !wasWaiting) cancel.focus();
}
