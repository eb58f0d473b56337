// Start-up: the splash, then either the setup screen or the dashboard.

// Runs at load and again after a successful setup. Whatever it ends with, it
// shows it no sooner than 2400 ms after it began.
async function init() {
  const startedAt = performance.now();
  const finish = async (then) => {
    await waitUntilElapsed(startedAt, SPLASH_MINIMUM_MS);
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
    const syncPath = document.getElementById('s-sync-path');
    if (syncPath.value === '') syncPath.value = String(config.sync_path ?? '');
    return finish(showSetup);
  }

  splashStatus('Connecting to server…');
  try {
    fillServerFilter(await invoke('fetch_servers'));
  } catch {
    // The filter keeps "All Servers" only.
  }

  splashStatus('Ready');
  try {
    const status = await invoke('get_sync_status');
    if (status.last_sync_time) {
      setStatusText(`Last: ${fmtDate(status.last_sync_time)}`);
      setLed('idle');
    }
  } catch {
    return finish(showSetup);
  }

  return finish(loadDashboard);
}

function showSetup() {
  document.getElementById('setup-screen').hidden = false;
  updateOverlays();
  document.getElementById('s-server-url').focus();
}

function hideSetup() {
  document.getElementById('setup-screen').hidden = true;
  updateOverlays();
}

// Connect & Save: signs in with what was typed and, on success, starts again.
async function doSetup() {
  const errorBox = document.getElementById('setup-error');
  const button = document.getElementById('setup-save-btn');
  errorBox.hidden = true;
  button.disabled = true;
  button.replaceChildren('Connecting…');
  try {
    if (!(await folderUsable('s-sync-path'))) return;
    await invoke('save_app_config', {
      serverUrl: document.getElementById('s-server-url').value,
      username: document.getElementById('s-username').value,
      password: document.getElementById('s-password').value,
      syncPath: document.getElementById('s-sync-path').value,
      intervalMinutes: intervalFrom(document.getElementById('s-interval').value),
    });
    hideSetup();
    init();
  } catch (error) {
    showErrorBox(errorBox, errorText(error));
  } finally {
    button.disabled = false;
    button.replaceChildren(icon('fa-plug'), ' Connect & Save');
  }
}
