// The sidebar's status lamp and line.

// 'idle' (grey, still), 'active' (green, pulsing) or 'error' (red, still).
function setLed(state) {
  const led = document.getElementById('sync-led');
  led.className = state === 'active' ? 'sync-led' : `sync-led ${state}`;
}

function setStatusText(text) {
  document.getElementById('sync-status-text').textContent = text;
}
