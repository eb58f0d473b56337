// Settings' reserve of free disk space (min_free_mib): a download that would
// leave less free on the sync folder's disk waits for a later sync. The field
// is empty for the automatic reserve, 0 for none; each change is one
// set_sync_setting call, whose answer draws it again.

const DISK_RESERVE_FORMAT_TEXT =
  'Enter the space to keep free as a whole number of MiB (0 = none), or leave the field empty for automatic.';

function wireDiskReserve() {
  document.getElementById('cfg-min-free').addEventListener('change', applyDiskReserve);
}

// Draws the field from the configuration or a settings answer; null (or a
// core that does not send the member) is automatic.
function drawDiskReserve(settings) {
  const value = settings?.min_free_mib;
  document.getElementById('cfg-min-free').value = value === null || value === undefined ? '' : String(toInteger(value));
}

async function applyDiskReserve() {
  const errorBox = document.getElementById('disk-reserve-error');
  errorBox.hidden = true;
  const text = document.getElementById('cfg-min-free').value.trim();
  let value;
  if (text === '' || text.toLowerCase() === 'automatic') value = null;
  else if (/^\d+$/.test(text)) value = Number(text);
  else {
    showErrorBox(errorBox, DISK_RESERVE_FORMAT_TEXT);
    return;
  }
  try {
    drawSyncControls(await invoke('set_sync_setting', { name: 'min_free_mib', value }));
  } catch (error) {
    showErrorBox(errorBox, `Error: ${errorText(error)}`);
    try {
      drawDiskReserve(await invoke('get_sync_settings'));
    } catch {
      // The field keeps what was typed.
    }
  }
}
