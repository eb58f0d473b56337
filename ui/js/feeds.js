// The dashboard's Backup Feeds: each server's application with its newest
// backup, its usual interval and whether a backup is overdue
// (get_backup_feeds, late feeds first). The card shows only once the agent
// has recorded a feed; a core that cannot answer leaves it as it was.

// The feeds drawn last and the monitored servers the dashboard listed last
// (fetch_servers, which may answer before or after the feeds): a late feed
// whose server's agent is not online says so, which explains it.
let shownFeeds = [];
let feedServers = [];

// The feeds as the core tells them, asked once per dashboard load for both
// the card and the problem banner; null when the core cannot answer.
async function fetchBackupFeeds() {
  try {
    const feeds = await invoke('get_backup_feeds');
    return Array.isArray(feeds) ? feeds : [];
  } catch {
    return null;
  }
}

// Draws `feeds` (fetchBackupFeeds' answer); null leaves the card as it was.
function loadBackupFeeds(feeds) {
  const card = document.getElementById('feeds-card');
  if (feeds === null) return;
  if (feeds.length === 0) {
    card.hidden = true;
    return;
  }
  shownFeeds = feeds;
  setRows(document.getElementById('feeds-tbody'), feeds.map(feedRow));
  card.hidden = false;
}

// The monitored servers as the dashboard got them: the late feeds drawn are
// explained afresh.
function noteFeedServers(servers) {
  feedServers = Array.isArray(servers) ? servers : [];
  if (shownFeeds.length > 0) setRows(document.getElementById('feeds-tbody'), shownFeeds.map(feedRow));
}

function feedRow(feed) {
  const interval = feed.usual_interval_minutes;
  return el('tr', { className: feed.state === 'late' ? 'feed-late' : '' },
    cell(String(feed.server_name ?? '')),
    cell(String(feed.app_name ?? '')),
    el('td', { className: 'nowrap', text: fmtDate(feed.newest_created_at) }),
    el('td', { className: 'nowrap', text: interval === null || interval === undefined ? '—' : spanText(interval) }),
    el('td', {}, feedStateBadge(feed), lateFeedReason(feed)));
}

// Why a late feed may be late, from its server's own report: "agent offline,
// last heard from 2024-05-01 13:40"; null when the agent is online or the
// server is not listed.
function lateFeedReason(feed) {
  if (feed.state !== 'late') return null;
  const server = feedServers.find((candidate) => candidate.id === feed.server_id);
  if (!server || server.agent_status === 'online') return null;
  const status = String(server.agent_status ?? '').replace('_', ' ');
  const text = server.last_heartbeat ? `agent ${status}, last heard from ${fmtDate(server.last_heartbeat)}` : `agent ${status}`;
  return el('div', { className: 'feed-reason', text });
}

function feedStateBadge(feed) {
  if (feed.state === 'late') return badge(`late by ${spanText(feed.late_by_minutes)}`, 'red');
  if (feed.state === 'on_time') return badge('on time', 'green');
  return badge('no backups yet', 'grey');
}

// Minutes as a person reads a span: "45 min", "6 h", "6 h 30 min", "2 d 4 h".
function spanText(minutes) {
  const total = Math.max(0, toInteger(minutes));
  const days = Math.floor(total / 1440);
  const hours = Math.floor((total % 1440) / 60);
  const rest = total % 60;
  if (days > 0) return hours > 0 ? `${days} d ${hours} h` : `${days} d`;
  if (hours > 0) return rest > 0 ? `${hours} h ${rest} min` : `${hours} h`;
  return `${rest} min`;
}
