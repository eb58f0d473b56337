// The health check address of Settings → Monitoring: applied when the field is
// left, like the other settings that need no password. The core checks it and
// answers with the sentence shown under the field.

function wireHealthPing() {
  document.getElementById('cfg-health-ping').addEventListener('change', applyHealthPing);
}

// Draws the field from get_sync_settings' or set_sync_setting's answer. An
// answer without the member (get_app_config's) leaves the field alone, and so
// does one that comes while the user is typing in it.
function drawHealthPing(settings) {
  const field = document.getElementById('cfg-health-ping');
  if (typeof settings.health_ping_url !== 'string' || document.activeElement === field) return;
  field.value = settings.health_ping_url;
}

async function applyHealthPing() {
  const field = document.getElementById('cfg-health-ping');
  const errorBox = document.getElementById('cfg-health-ping-error');
  const saved = document.getElementById('cfg-health-ping-saved');
  errorBox.hidden = true;
  saved.hidden = true;
  try {
    const settings = await invoke('set_sync_setting', { name: 'health_ping_url', value: field.value.trim() });
    field.removeAttribute('aria-invalid');
    drawSyncControls(settings);
    field.value = settings.health_ping_url;
    saved.hidden = false;
  } catch (error) {
    // What was typed stays, so that it can be mended.
    field.setAttribute('aria-invalid', 'true');
    showErrorBox(errorBox, errorText(error));
  }
}
