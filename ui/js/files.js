// Local Files: the recorded files, 50 a page, newest first, narrowed by the
// server filter and the search box (both applied by the core to every recorded
// file), with a button per file that opens its folder.

const FILES_PAGE_SIZE = 50;
let filesOffset = 0;
// Each load takes a number; only the newest one may fill the page, so an
// answer that arrives late (a slower search typed earlier) never overwrites it.
let filesLoadSeq = 0;

function loadFiles(offset) {
  return whileBusy('files', () => loadFilesPage(offset));
}

async function loadFilesPage(offset) {
  const seq = ++filesLoadSeq;
  filesOffset = offset;
  const tbody = document.getElementById('files-tbody');
  const filter = document.getElementById('files-server-filter').value;
  try {
    const found = await invoke('find_synced_files', {
      query: document.getElementById('files-search').value.trim(),
      serverId: filter === '' ? null : parseInt(filter, 10),
      limit: FILES_PAGE_SIZE,
      offset,
    });
    if (seq !== filesLoadSeq) return;
    if (found.files.length === 0) placeholderRow(tbody, 'No files found');
    else setRows(tbody, found.files.map(fileRow));
    wireFileRows(tbody);
    showFilesTotals(offset, toInteger(found.total));
  } catch (error) {
    if (seq !== filesLoadSeq) return;
    errorRow(tbody, errorText(error));
  }
}

function showFilesTotals(offset, total) {
  document.getElementById('files-count').textContent = `${groupCount(total)} total`;
  const first = total === 0 ? 0 : offset + 1;
  const last = Math.min(offset + FILES_PAGE_SIZE, total);
  document.getElementById('files-page-info').textContent =
    `Showing ${groupCount(first)}–${groupCount(last)} of ${groupCount(total)}`;
  document.getElementById('files-prev').disabled = offset === 0;
  document.getElementById('files-next').disabled = offset + FILES_PAGE_SIZE >= total;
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
    el('td', { className: 'nowrap', text: fmtDate(file.synced_at) }),
    el('td', { className: 'actions-cell' }, openButton));
}

async function filesPrev() {
  await loadFiles(Math.max(0, filesOffset - FILES_PAGE_SIZE));
  scrollFilesToTop();
}

async function filesNext() {
  await loadFiles(filesOffset + FILES_PAGE_SIZE);
  scrollFilesToTop();
}

// Opens the folder that holds a downloaded file; failures are not shown.
async function openFileFolder(localPath) {
  try {
    await invoke('open_folder', { path: folderOfFile(localPath) });
  } catch {
    // Nothing to tell: the file manager's own window is the feedback.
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
