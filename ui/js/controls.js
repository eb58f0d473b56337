// The settings that apply at once, without the password: pausing the
// background syncing (top bar), the download speed limit and the three
// checkboxes of Sync Settings. Each change is one set_sync_setting call, whose
// answer (all of these settings) redraws them.

const PAUSE_LABEL = 'Pause syncing';
const RESUME_LABEL = 'Resume syncing';

// The checkboxes and the setting each one sets.
const SETTING_CHECKBOXES = [
  ['cfg-verify-downloads', 'verify_downloads'],
  ['cfg-autostart', 'start_at_login'],
  ['cfg-close-to-tray', 'close_to_tray'],
];

function wireControls() {
  document.getElementById('pause-sync-btn').addEventListener('click', togglePause);
  for (const [id, name] of SETTING_CHECKBOXES) {
    const box = document.getElementById(id);
    box.addEventListener('change', () => applySetting(name, box.checked));
  }
  document.getElementById('cfg-download-limit').addEventListener('change', applyDownloadLimit);
  wireHealthPing();
}

// Draws the controls from the configuration (get_app_config) or from
// set_sync_setting's answer, which carry the same members. A member the core
// does not send keeps its usual behaviour: off, no limit, checks on.
function drawSyncControls(settings) {
  drawPauseButton(settings.sync_paused === true);
  for (const [id, name] of SETTING_CHECKBOXES) {
    document.getElementById(id).checked =
      name === 'verify_downloads' ? settings[name] !== false : settings[name] === true;
  }
  document.getElementById('cfg-download-limit').value = String(toInteger(settings.download_limit_kib));
  drawHealthPing(settings);
  drawDiskReserve(settings);
  drawRetention(settings);
}

// Draws the controls anew from the core; a failing core leaves them as they are.
async function loadSyncControls() {
  try {
    drawSyncControls(await invoke('get_sync_settings'));
  } catch {
    // Nothing to draw.
  }
}

function drawPauseButton(paused) {
  const button = document.getElementById('pause-sync-btn');
  button.setAttribute('aria-pressed', String(paused));
  button.replaceChildren(icon(paused ? 'fa-play' : 'fa-pause'), ` ${paused ? RESUME_LABEL : PAUSE_LABEL}`);
  showSyncPaused(paused);
}

async function togglePause() {
  const button = document.getElementById('pause-sync-btn');
  const paused = button.getAttribute('aria-pressed') === 'true';
  button.disabled = true;
  try {
    drawSyncControls(await invoke('set_sync_setting', { name: 'sync_paused', value: !paused }));
  } catch {
    // The button keeps showing what the core has.
  } finally {
    button.disabled = false;
  }
}

// The field as whole KiB/s; anything that is not a whole number of zero or
// more is refused here with the field's own message.
function applyDownloadLimit() {
  const field = document.getElementById('cfg-download-limit');
  const text = field.value.trim();
  if (!/^\d+$/.test(text)) {
    showApplyError('Enter the speed limit as a whole number of KB/s (0 = no limit).');
    return;
  }
  applySetting('download_limit_kib', Number(text));
}

async function applySetting(name, value) {
  const errorBox = document.getElementById('settings-apply-error');
  errorBox.hidden = true;
  try {
    drawSyncControls(await invoke('set_sync_setting', { name, value }));
  } catch (error) {
    showApplyError(`Error: ${errorText(error)}`);
    loadSyncControls();
  }
}

function showApplyError(text) {
  showErrorBox(document.getElementById('settings-apply-error'), text);
}
