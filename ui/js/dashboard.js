// Whether a run ended while another page showed: the dashboard is then loaded
// afresh when it is shown again.
let dashboardStale = false;

// The Dashboard: local totals, the server's figures, the monitored servers and
// the most recent downloads. The local parts come from the store and show at
// once; the server parts are asked for at the same time and fill in (or show
// their error) whenever the server answers, so a slow server holds nothing.
function loadDashboard() {
  dashboardStale = false;
  return whileBusy('dashboard', () => Promise.all([loadDashboardLocal(), loadDashboardServer()]));
}

async function loadDashboardLocal() {
  try {
    const usage = await invoke('get_disk_usage');
    document.getElementById('stat-local-files').textContent = groupCount(usage.local_files);
    document.getElementById('stat-local-bytes').textContent = humanBytes(usage.local_bytes);
    fitStatValues();
    fillStorageStats(usage);
  } catch {
    // The cards keep what they showed.
  }

  try {
    const status = await invoke('get_sync_status');
    if (status.last_sync_time) {
      showLastSyncBanner(status.last_sync_time, status.last_message);
      document.getElementById('info-last-sync').textContent = fmtDate(status.last_sync_time);
    }
    showNextSync(status.next_sync_time);
  } catch {
    // The banner keeps what it showed.
  }

  await loadRecentFiles();
  const feeds = await fetchBackupFeeds();
  await loadRunProblemBanner(feeds);
  loadBackupFeeds(feeds);
  await showLastRemovals();
}

// Recently Synced: the ten newest files.
async function loadRecentFiles() {
  const recentBody = document.getElementById('recent-tbody');
  try {
    const files = await invoke('get_synced_files', { limit: 10, offset: 0, serverId: null });
    if (files.length === 0) placeholderRow(recentBody, 'No files synced yet');
    else setRows(recentBody, files.map(recentFileRow));
  } catch {
    // The previous rows stay.
  }
}

async function loadDashboardServer() {
  try {
    const stats = await invoke('fetch_stats');
    document.getElementById('stat-server-backups').textContent = groupCount(stats.total_backups);
    document.getElementById('stat-online-agents').textContent = String(stats.online_agents);
  } catch {
    document.getElementById('stat-server-backups').textContent = 'N/A';
    document.getElementById('stat-online-agents').textContent = 'N/A';
  }
  fitStatValues();

  const serversBody = document.getElementById('servers-tbody');
  try {
    const servers = await invoke('fetch_servers');
    noteFeedServers(servers);
    if (servers.length === 0) placeholderRow(serversBody, 'No servers found');
    else setRows(serversBody, servers.map(serverRow));
  } catch (error) {
    errorRow(serversBody, errorText(error));
  }
}

function showLastSyncBanner(lastSyncTime, lastMessage) {
  const banner = document.getElementById('last-sync-banner');
  banner.replaceChildren(icon('fa-rotate'), 'Last sync: ', el('strong', { text: fmtDate(lastSyncTime) }));
  if (lastMessage) banner.append(' — ', String(lastMessage));
  banner.hidden = false;
}

// The Settings page's storage table, also kept current by the dashboard.
function fillStorageStats(usage) {
  document.getElementById('info-sync-path').textContent = String(usage.sync_path);
  document.getElementById('info-files').textContent = groupCount(usage.local_files);
  document.getElementById('info-bytes').textContent = humanBytes(usage.local_bytes);
}

function serverRow(server) {
  return el('tr', {},
    cell(el('strong', { text: server.name }), el('br'), el('span', { className: 'server-host', text: server.hostname })),
    cell(badge(server.environment, 'grey')),
    cell(agentBadge(server.agent_status)),
    el('td', { className: 'nowrap', text: groupCount(server.backup_count) }),
    el('td', { className: 'nowrap', text: humanBytes(server.total_size_bytes) }));
}

function recentFileRow(file) {
  return el('tr', {},
    cell(icon('fa-file-zipper', 'file-icon'), String(file.file_name)),
    cell(String(file.server_name)),
    cell(String(file.app_name)),
    el('td', { className: 'nowrap', text: humanBytes(file.file_size) }),
    el('td', { className: 'nowrap', text: fmtDate(file.synced_at) }));
}

// A statistic keeps its 24 px unless its value is wider than its card (a narrow
// window, a very large count); then it steps down until it fits, never below
// 14 px, so a number is never broken across lines.
function fitStatValues() {
  for (const value of document.querySelectorAll('.stat-value')) {
    value.style.fontSize = '';
    if (value.clientWidth === 0) continue;
    let size = parseFloat(getComputedStyle(value).fontSize);
    while (value.scrollWidth > value.clientWidth && size > 14) {
      size -= 1;
      value.style.fontSize = `${size}px`;
    }
  }
}
