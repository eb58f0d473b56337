// Local Files: the recorded files, 50 a page, newest first, narrowed by the
// server filter and the search box (both applied by the core to every recorded
// file), with a button per file that opens its folder.

const FILES_PAGE_SIZE = 50;
let filesOffset = 0;
// Each load takes a number; only the newest one may fill the page, so an
// answer that arrives late (a slower search typed earlier) never overwrites it.
let filesLoadSeq = 0;

// The number of all matches of the search on screen, once the core counted
// them: { search, total, more } (more: more than total match; the core stops
// counting at 10,000 where an exact count would take long). Next and Prev keep
// it; any other load counts again (the files may have changed since).
let filesTotal = null;

function loadFiles(offset, { keepTotal = false } = {}) {
  return whileBusy('files', () => loadFilesPage(offset, keepTotal));
}

// The page comes first and at once, with the number of all matches when the
// core could count them as cheaply; otherwise (many matches of a search) the
// count is filled in when it arrives ("of …" until then).
async function loadFilesPage(offset, keepTotal) {
  const seq = ++filesLoadSeq;
  filesOffset = offset;
  const tbody = document.getElementById('files-tbody');
  const filter = document.getElementById('files-server-filter').value;
  const search = {
    query: document.getElementById('files-search').value.trim(),
    serverId: filter === '' ? null : parseInt(filter, 10),
  };
  const searchKey = JSON.stringify(search);
  if (!keepTotal || filesTotal?.search !== searchKey) filesTotal = null;
  let found;
  try {
    found = await invoke('find_synced_files', { ...search, limit: FILES_PAGE_SIZE, offset });
  } catch (error) {
    if (seq !== filesLoadSeq) return;
    errorRow(tbody, errorText(error));
    return;
  }
  if (seq !== filesLoadSeq) return;
  if (found.files.length === 0) placeholderRow(tbody, 'No files found');
  else setRows(tbody, found.files.map(fileRow));
  wireFileRows(tbody);
  if (found.total !== null && found.total !== undefined) {
    filesTotal = { search: searchKey, total: toInteger(found.total), more: false };
  }
  const shown = { offset, rows: found.files.length, more: Boolean(found.more) };
  showFilesTotals(shown, filesTotal);
  if (filesTotal !== null) return;
  try {
    const counted = await invoke('count_found_files', search);
    if (seq !== filesLoadSeq) return;
    filesTotal = { search: searchKey, total: toInteger(counted.total), more: counted.more === true };
    showFilesTotals(shown, filesTotal);
  } catch {
    // The page stays as it is, its total unknown ("of …").
  }
}

// `shown`: the page on screen ({ offset, rows, more }); `counted`: the count
// of all matches ({ total, more }), or null while it is being counted.
function showFilesTotals(shown, counted) {
  const first = shown.rows === 0 ? 0 : shown.offset + 1;
  const last = shown.offset + shown.rows;
  let total = '…';
  let count = 'Counting…';
  if (counted !== null && counted.more) {
    total = `more than ${groupCount(counted.total)}`;
    count = `More than ${groupCount(counted.total)}`;
  } else if (counted !== null) {
    total = groupCount(counted.total);
    count = `${total} total`;
  }
  document.getElementById('files-count').textContent = count;
  // Nothing matched: no range to show, only the none of none.
  document.getElementById('files-page-info').textContent = shown.rows === 0 && shown.offset === 0
    ? `Showing 0 of ${total}`
    : `Showing ${groupCount(first)}–${groupCount(last)} of ${total}`;
  document.getElementById('files-prev').disabled = shown.offset === 0;
  document.getElementById('files-next').disabled = !shown.more;
}

function fileRow(file) {
  const openButton = el('button', {
    className: 'btn btn-sm btn-outline folder-btn',
    title: 'Open folder',
    attrs: { type: 'button', 'aria-label': 'Open folder' },
    dataset: { path: file.local_path },
  }, icon('fa-folder-open'));
  openButton.addEventListener('click', () => openFileFolder(openButton.dataset.path));

  return el('tr', {},
    el('td', { title: file.local_path }, icon('fa-file-archive', 'file-icon'), el('bdi', { text: file.file_name })),
    cell(el('bdi', { text: file.server_name })),
    cell(el('bdi', { text: file.app_name })),
    cell(typeBadge(file.backup_type)),
    el('td', { className: 'nowrap', text: humanBytes(file.file_size) }),
    el('td', { className: 'nowrap synced-at' }, ...unbrokenWords(fmtDate(file.synced_at))),
    el('td', { className: 'actions-cell' }, openButton));
}

// "2024-05-01 12:00" as date and time that may go on two lines in a narrow
// window but are never broken inside (not at the date's hyphens).
function unbrokenWords(text) {
  return text.split(' ').flatMap((word, index) => [index > 0 ? ' ' : null, el('span', { className: 'nowrap', text: word })]);
}

async function filesPrev() {
  await loadFiles(Math.max(0, filesOffset - FILES_PAGE_SIZE), { keepTotal: true });
  scrollFilesToTop();
}

async function filesNext() {
  await loadFiles(filesOffset + FILES_PAGE_SIZE, { keepTotal: true });
  scrollFilesToTop();
}

// Opens the folder that holds a downloaded file; failures are not shown.
async function openFileFolder(localPath) {
  try {
    await invoke('open_folder', { path: folderOfFile(localPath) });
  } catch (error) {
    // No file manager, or no folder: without a word the click would seem ignored.
    alert(errorText(error));
  }
}

// Replaces the server filter's choices after "All Servers", keeping the
// current choice when its server is still among them.
function fillServerFilter(servers) {
  const filter = document.getElementById('files-server-filter');
  const chosen = filter.value;
  while (filter.options.length > 1) filter.remove(1);
  for (const server of servers) {
    filter.append(el('option', { text: String(server.name), attrs: { value: server.id } }));
  }
  filter.value = [...filter.options].some((option) => option.value === chosen) ? chosen : '';
}
