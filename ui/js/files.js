// Local Files: the downloaded files, 50 a page, newest first, with a server
// filter, a search over the page's rows and a button per file that opens its folder.

const FILES_PAGE_SIZE = 50;
let filesOffset = 0;
// The rows of the page on screen with the text the search box looks in.
let filesSearchRows = [];

function loadFiles(offset) {
  return whileBusy('files', () => loadFilesPage(offset));
}

async function loadFilesPage(offset) {
  filesOffset = offset;
  const tbody = document.getElementById('files-tbody');
  const filter = document.getElementById('files-server-filter').value;
  try {
    const files = await invoke('get_synced_files', {
      limit: FILES_PAGE_SIZE,
      offset,
      serverId: filter === '' ? null : parseInt(filter, 10),
    });
    filesSearchRows = [];
    if (files.length === 0) {
      placeholderRow(tbody, 'No files found');
    } else {
      filesSearchRows = files.map((file) => ({
        row: fileRow(file),
        text: [file.file_name, file.server_name, file.app_name].map((value) => String(value).toLocaleLowerCase()).join('\n'),
      }));
      setRows(tbody, filesSearchRows.map((entry) => entry.row));
      applyFilesSearch();
    }

    const usage = await invoke('get_disk_usage');
    showFilesTotals(offset, toInteger(usage.local_files));
  } catch (error) {
    filesSearchRows = [];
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
    el('td', { title: file.local_path }, icon('fa-file-archive', 'file-icon'), String(file.file_name)),
    cell(String(file.server_name)),
    cell(String(file.app_name)),
    cell(typeBadge(file.backup_type)),
    el('td', { className: 'nowrap', text: humanBytes(file.file_size) }),
    el('td', { className: 'nowrap', text: fmtDate(file.synced_at) }),
    el('td', { className: 'actions-cell' }, openButton));
}

// Hides the rows of this page whose file name, server and application all miss
// the search text (case does not matter).
function applyFilesSearch() {
  if (filesSearchRows.length === 0) return;
  const query = document.getElementById('files-search').value.trim().toLocaleLowerCase();
  let shown = 0;
  for (const entry of filesSearchRows) {
    entry.row.hidden = query !== '' && !entry.text.includes(query);
    if (!entry.row.hidden) shown += 1;
  }
  const tbody = document.getElementById('files-tbody');
  tbody.querySelector('.search-empty-row')?.remove();
  if (shown === 0) {
    const columns = tbody.closest('table').tHead.rows[0].cells.length;
    tbody.append(el('tr', { className: 'placeholder-row search-empty-row' },
      el('td', { text: 'No files on this page match the search', attrs: { colspan: columns } })));
  }
}

function filesPrev() {
  return loadFiles(Math.max(0, filesOffset - FILES_PAGE_SIZE));
}

function filesNext() {
  return loadFiles(filesOffset + FILES_PAGE_SIZE);
}

// Opens the folder that holds a downloaded file; failures are not shown.
async function openFileFolder(localPath) {
  try {
    await invoke('open_folder', { path: folderOfFile(localPath) });
  } catch {
    // Nothing to tell: the file manager's own window is the feedback.
  }
}

// Replaces the server filter's choices after "All Servers" (start-up may run
// more than once).
function fillServerFilter(servers) {
  const filter = document.getElementById('files-server-filter');
  while (filter.options.length > 1) filter.remove(1);
  for (const server of servers) {
    filter.append(el('option', { text: server.name, attrs: { value: server.id } }));
  }
}
