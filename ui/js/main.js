// Wires the page together once its elements exist, then starts it.

function wirePage() {
  const forms = pathForms();
  document.getElementById('s-sync-path').placeholder = forms.folderExample;
  document.getElementById('cfg-layout').textContent = forms.layout;

  for (const item of document.querySelectorAll('.nav-item')) {
    item.addEventListener('click', () => showPage(item.dataset.page));
  }
  document.getElementById('sync-now-btn').addEventListener('click', syncNow);
  setUpRestorePage();
  document.getElementById('open-folder-btn').addEventListener('click', openSyncFolder);
  document.getElementById('setup-form').addEventListener('submit', (event) => {
    event.preventDefault();
    doSetup();
  });
  document.getElementById('setup-cancel-btn').addEventListener('click', cancelSetup);
  document.getElementById('files-prev').addEventListener('click', filesPrev);
  document.getElementById('files-next').addEventListener('click', filesNext);
  document.getElementById('files-search').addEventListener('input', onFilesSearchInput);
  document.getElementById('files-server-filter').addEventListener('change', onFilesServerChosen);
  document.getElementById('settings-save-btn').addEventListener('click', saveSettings);
  document.getElementById('settings-disconnect-btn').addEventListener('click', disconnectAgent);
  wireControls();
  wireStopButton();
  wireDiskReserve();
  wireRetention();
  wireFolderField('s-sync-path');
  wireFolderField('cfg-sync-path');
  document.getElementById('check-local-btn').addEventListener('click', () => checkLocalCopies());
  document.getElementById('local-check-repair-btn').addEventListener('click', downloadAgainNow);

  wireKeyboard();
  wireLedPulse();

  new ResizeObserver(fitStatValues).observe(document.querySelector('.stat-cards'));

  // Pictures first seen after the splash are asked for once the page has loaded.
  window.addEventListener('load', () => document.documentElement.classList.add('loaded'), { once: true });

  listenQuietly('sync-completed', (event) => onSyncCompleted(event.payload));
  listenQuietly('sync-progress', (event) => showSyncProgress(event.payload));
  listenQuietly('sync-scheduled', (event) => showNextSync(event.payload?.next_sync_time));
}

// Subscribes to a core event; a page without the core still starts (and then
// shows the setup screen), so a failed subscription is not fatal.
function listenQuietly(eventName, handler) {
  try {
    Promise.resolve(listen(eventName, handler)).catch(() => {});
  } catch {
    // No event channel.
  }
}

updateOverlays();
wirePage();
init();
