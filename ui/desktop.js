// Desktop integration for the server's web portal when it is shown inside the
// agent's window: native notifications for portal events, dashboard figures
// pushed to the tray, and Ctrl+R to reload. The agent's own page does not load it.
(function () {
  'use strict';

  const shell = window.__ZORVANE__;
  if (!shell) return;

  const core = shell.core;
  const notification = shell.notification;
  let notificationsEnabled = false;

  function pushTrayStatus(stats) {
    Promise.resolve()
      .then(() => core.invoke('update_tray_status', {
        onlineServers: stats.online_agents || 0,
        totalServers: stats.total_servers || 0,
        lastBackup: stats.last_backup_time || 'N/A',
        failedCount: stats.failed_uploads || 0,
      }))
      .catch((error) => console.warn('Tray update failed:', error));
  }

  function notify(title, body) {
    if (!notificationsEnabled) return;
    Promise.resolve()
      .then(() => notification.sendNotification({ title, body }))
      .catch((error) => console.warn('[Desktop] Notification failed:', error));
  }

  async function enableNotifications() {
    try {
      let granted = await notification.isPermissionGranted();
      if (!granted) granted = (await notification.requestPermission()) === 'granted';
      notificationsEnabled = granted === true;
    } catch {
      notificationsEnabled = false;
    }
  }

  function listenToPortalEvents() {
    document.addEventListener('sse:backup.upload_failed', (event) => {
      const detail = event.detail || {};
      notify('Backup Upload Failed', detail.server_name + ': ' + detail.file_name);
    });
    document.addEventListener('sse:agent.went_offline', (event) => {
      const detail = event.detail || {};
      notify('Agent Offline', detail.server_name + ' agent is no longer responding');
    });
    document.addEventListener('sse:restore.completed', (event) => {
      const detail = event.detail || {};
      notify('Restore Complete', 'Restore #' + detail.restore_id + ' completed successfully');
    });
    document.addEventListener('sse:backup.completed', () => {
      const app = window.ZorvaneApp;
      if (app && app.dashboardStats) pushTrayStatus(app.dashboardStats);
    });
  }

  function watchDashboardFigures() {
    const observer = new MutationObserver(() => {
      const element = document.querySelector('[data-dashboard-stats]');
      if (!element) return;
      try {
        pushTrayStatus(JSON.parse(element.getAttribute('data-dashboard-stats')));
      } catch {
        // Not JSON: nothing to push.
      }
    });
    observer.observe(document.documentElement, { childList: true, subtree: true });
  }

  function reloadOnCtrlR() {
    document.addEventListener('keydown', (event) => {
      if (event.ctrlKey && (event.key === 'r' || event.key === 'R')) {
        event.preventDefault();
        location.reload();
      }
    });
  }

  async function start() {
    console.log('[Desktop] Desktop integration starting');
    await enableNotifications();
    listenToPortalEvents();
    watchDashboardFigures();
    reloadOnCtrlR();
    console.log('[Desktop] Desktop features ready');
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
