// The Local Files page's search box and server filter: both reload the list
// from its first page at once. While one types, at most one search every
// 200 ms goes to the core; the last text typed is always searched. The box
// takes no more than the core searches (its maxlength, 256 characters); once
// the text reaches that, a hint beside it says so.

const SEARCH_INTERVAL_MS = 200;
let searchTimer = null;
let lastSearchAt = -Infinity;

function onFilesSearchInput() {
  showSearchLimit();
  if (searchTimer !== null) return;  // the pending search will read the newest text
  const wait = lastSearchAt + SEARCH_INTERVAL_MS - performance.now();
  if (wait <= 0) {
    runFilesSearch();
  } else {
    searchTimer = setTimeout(() => {
      searchTimer = null;
      runFilesSearch();
    }, wait);
  }
}

function showSearchLimit() {
  const box = document.getElementById('files-search');
  document.getElementById('files-search-hint').hidden = box.value.length < box.maxLength;
}

function runFilesSearch() {
  lastSearchAt = performance.now();
  loadFiles(0);
}

function onFilesServerChosen() {
  loadFiles(0);
}

// The filter's choices: the servers of the central server in its order, then
// the servers that only still have files here, by name (by id; the central
// server's name wins). The
// local ones are filled in before this returns; the central server's list is
// added whenever it answers, so a slow or absent server never holds the caller.
// The choice made stays chosen while its server is listed.
async function refreshServerFilter() {
  let local = [];
  try {
    local = await invoke('get_local_servers');
  } catch {
    // Only the central server's list, if it answers.
  }
  fillServerFilter(local);
  addCentralServers(local);
}

async function addCentralServers(local) {
  try {
    const remote = await invoke('fetch_servers');
    const known = new Set(remote.map((server) => String(server.id)));
    fillServerFilter([...remote, ...local.filter((server) => !known.has(String(server.id)))]);
  } catch {
    // The local servers stay.
  }
}
