// Records as the core answers them, for the stand-in's answer tables.
'use strict';

const connectedConfig = {
  server_url: 'http://127.0.0.1:8080/zorvane_solution/server/public',
  username: 'demo',
  sync_path: '/home/demo/Documents/ZorvaneBackups',
  interval_minutes: 15,
  is_authenticated: true,
  token_expires_at: '2030-06-01T08:00:00Z',
  last_sync_time: '2024-05-01 13:45:10',
};

const freshConfig = {
  server_url: '',
  username: '',
  sync_path: '/home/demo/Documents/ZorvaneBackups',
  interval_minutes: 15,
  is_authenticated: false,
  token_expires_at: null,
  last_sync_time: null,
};

const servers = [
  { id: 1, name: 'db-prod-01', hostname: 'db-prod-01.corp.local', ip_address: '10.0.0.11', environment: 'production', status: 'active', agent_status: 'online', last_heartbeat: '2024-05-01T13:40:00Z', agent_version: '1.4.2', backup_count: 1234, total_size_bytes: 5368709120 },
  { id: 2, name: 'web-stage-02', hostname: 'web-stage-02.corp.local', ip_address: null, environment: 'staging', status: 'active', agent_status: 'offline', last_heartbeat: null, agent_version: null, backup_count: 56, total_size_bytes: 734003200 },
  { id: 3, name: 'files-dev-03', hostname: 'files-dev-03.corp.local', ip_address: null, environment: 'development', status: 'active', agent_status: 'no_agent', last_heartbeat: null, agent_version: null, backup_count: 0, total_size_bytes: 0 },
];

const stats = { total_servers: 3, online_agents: 1, total_backups: 1290, total_size_bytes: 6102712320, failed_uploads: 2, last_backup_time: '2024-05-01T13:30:00Z' };

const status = { is_running: false, last_sync_time: '2024-05-01 13:45:10', last_message: 'Downloaded 3 file(s) (5.9 KB) — 0 error(s)', files_total: 51, bytes_total: 123456789 };

const TYPES = ['database', 'file', 'archive', 'mixed'];

// `count` SyncedFile rows, newest first, spread over the three servers.
function syncedFiles(count, folder = '/home/demo/Documents/ZorvaneBackups') {
  return Array.from({ length: count }, (_, i) => {
    const server = servers[i % servers.length];
    const app = i % 2 === 0 ? 'postgres' : 'nginx';
    const day = `2024-05-${String(1 + (i % 28)).padStart(2, '0')}`;
    const name = `backup-${String(i + 1).padStart(3, '0')}.tar.gz`;
    return {
      id: count - i,
      version_id: 1000 + i,
      server_id: server.id,
      server_name: server.name,
      app_name: app,
      backup_type: TYPES[i % TYPES.length],
      file_name: name,
      file_size: 1024 * (i + 1),
      file_hash: 'ab'.repeat(32),
      local_path: `${folder}/${server.name}/${app}/${day}/${name}`,
      synced_at: `${day} 12:${String(i % 60).padStart(2, '0')}:00`,
      status: 'ok',
    };
  });
}

function diskUsage(localFiles, localBytes = 123456789) {
  return { local_files: localFiles, local_bytes: localBytes, sync_path: '/home/demo/Documents/ZorvaneBackups' };
}

const runs = [
  { id: 9, started_at: '2024-05-01 14:00:00', finished_at: null, files_downloaded: 0, bytes_downloaded: 0, errors: 0, message: null },
  { id: 8, started_at: '2024-05-01 13:45:00', finished_at: '2024-05-01 13:45:10', files_downloaded: 3, bytes_downloaded: 6000, errors: 0, message: 'Downloaded 3 file(s) (5.9 KB) — 0 error(s)' },
  { id: 7, started_at: '2024-05-01 13:30:00', finished_at: '2024-05-01 13:30:42', files_downloaded: 1, bytes_downloaded: 1048576, errors: 2, message: 'Downloaded 1 file(s) (1.00 MB) — 2 error(s)' },
  { id: 6, started_at: '2024-05-01 13:15:00', finished_at: '2024-05-01 13:15:01', files_downloaded: 0, bytes_downloaded: 0, errors: 1, message: 'Failed to fetch servers: Network error: Connection refused' },
  { id: 5, started_at: '2024-05-01 13:00:00', finished_at: '2024-05-01 13:00:05', files_downloaded: 0, bytes_downloaded: 0, errors: 0, message: '' },
];

const failureLines = [
  '[sync] Download failed for version 1017: Network error: Operation timed out',
  '[sync] Error fetching backups for web-stage-02: Request failed',
];

// The core's grouping of run 7's failure lines.
const failureCauses = [
  { cause: 'Network error: Operation timed out', kind: 'version', count: 1, example: 'db-2024-05-01.sql.gz' },
  { cause: 'Error fetching backups: Request failed', kind: 'listing', count: 1, example: 'web-stage-02' },
];

// Every command a connected agent answers, for a page that should reach the dashboard.
// get_sync_settings of a store where nothing was changed.
const syncSettings = {
  sync_paused: false, download_limit_kib: 0, close_to_tray: false, start_at_login: false, verify_downloads: true,
  health_ping_url: '',
};

function connectedAnswers(overrides = {}) {
  const files = syncedFiles(51);
  return {
    get_app_config: { ok: connectedConfig },
    fetch_servers: { ok: servers },
    get_sync_status: { ok: status },
    get_disk_usage: { ok: diskUsage(files.length) },
    fetch_stats: { ok: stats },
    get_synced_files: { files },
    find_synced_files: { search: files },
    get_local_servers: { ok: [] },
    get_sync_log: { ok: runs },
    get_sync_settings: { ok: syncSettings },
    get_sync_failures: { byArg: 'logId', cases: { 7: { ok: failureLines } }, otherwise: { ok: [] } },
    get_sync_problems: { byArg: 'logId', cases: { 7: { ok: failureCauses } }, otherwise: { ok: [] } },
    get_failed_files: { ok: { files: [], total: 0 } },
    open_folder: { ok: null },
    save_app_config: { ok: connectedConfig },
    disconnect: { ok: null },
    trigger_sync: { ok: { files_downloaded: 3, bytes_downloaded: 6000, errors: 0, message: 'Downloaded 3 file(s) (5.9 KB) — 0 error(s)' } },
    ...overrides,
  };
}

module.exports = {
  connectedConfig, freshConfig, servers, stats, status, syncedFiles, diskUsage, runs, failureLines, failureCauses, connectedAnswers,
  syncSettings,
};
