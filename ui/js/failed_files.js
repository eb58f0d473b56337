// Every file a run could not sync, under its causes in the Sync Log: a page of
// FAILED_FILES_PAGE at a time, each with its server, application, the folder it
// belongs in and why it failed. The text can be selected, and "Copy list"
// copies the whole list as tab-separated lines.

const FAILED_FILES_PAGE = 100;
const FAILED_FILE_COLUMNS = [
  ['File', 'file_name'],
  ['Server', 'server_name'],
  ['Application', 'app_name'],
  ['Folder', 'folder'],
  ['Error', 'error'],
];

// The section for run `logId`, filled once the first page is in (empty for a
// run that kept no files).
function failedFilesSection(logId) {
  const section = el('div', { className: 'failed-files', dataset: { logId } });
  showFailedFiles(section, logId, 0);
  return section;
}

async function showFailedFiles(section, logId, offset) {
  let page;
  try {
    page = await invoke('get_failed_files', { logId, limit: FAILED_FILES_PAGE, offset });
  } catch (error) {
    section.replaceChildren(el('div', { className: 'failure-error', text: errorText(error) }));
    return;
  }
  const total = toInteger(page.total);
  if (total === 0) {
    section.replaceChildren();
    return;
  }
  const last = Math.min(offset + page.files.length, total);
  const note = el('span', { className: 'failed-files-note', attrs: { role: 'status' } });
  const copy = el('button', { className: 'btn btn-sm btn-outline failed-files-copy', attrs: { type: 'button' } }, icon('fa-copy'), ' Copy list');
  copy.addEventListener('click', () => copyFailedFiles(logId, total, note));
  const turn = (label, iconName, disabled, to) => {
    const button = el('button', { className: 'btn btn-sm btn-outline', attrs: { type: 'button', 'aria-label': label } }, icon(iconName));
    button.disabled = disabled;
    // The focus stays on the pager: on the same button, or on the other one
    // once this one has nothing more to turn to.
    button.addEventListener('click', async () => {
      await showFailedFiles(section, logId, to);
      const buttons = [...section.querySelectorAll('.failed-files-pager button')];
      (buttons.find((other) => other.getAttribute('aria-label') === label && !other.disabled)
        ?? buttons.find((other) => !other.disabled))?.focus();
    });
    return button;
  };
  section.replaceChildren(
    el('div', { className: 'failed-files-head' },
      el('span', { className: 'failure-title', text: `Files not synced (${groupCount(total)})` }), copy, note),
    el('div', { className: 'failed-files-scroll' }, failedFilesTable(page.files)),
    el('div', { className: 'failed-files-pager' },
      turn('Previous files', 'fa-chevron-left', offset === 0, Math.max(0, offset - FAILED_FILES_PAGE)),
      el('span', { className: 'failed-files-range', text: `Showing ${groupCount(offset + 1)}–${groupCount(last)} of ${groupCount(total)}` }),
      turn('Next files', 'fa-chevron-right', last >= total, offset + FAILED_FILES_PAGE)));
}

function failedFilesTable(files) {
  return el('table', { className: 'table failed-files-table' },
    el('thead', {}, el('tr', {}, ...FAILED_FILE_COLUMNS.map(([heading]) => el('th', { text: heading, attrs: { scope: 'col' } })))),
    el('tbody', {}, ...files.map((file) => el('tr', {},
      ...FAILED_FILE_COLUMNS.map(([, key]) => el('td', { text: String(file[key] ?? '') }))))));
}

// The list as text: a heading line, then one line per file, its fields
// separated by tabs (a tab or line break inside a field becomes a blank).
function failedFilesText(files) {
  const line = (fields) => fields.map((field) => String(field ?? '').replace(/[\t\r\n]+/g, ' ')).join('\t');
  return [line(FAILED_FILE_COLUMNS.map(([heading]) => heading)),
    ...files.map((file) => line(FAILED_FILE_COLUMNS.map(([, key]) => file[key])))].join('\n') + '\n';
}

async function copyFailedFiles(logId, total, note) {
  try {
    const { files } = await invoke('get_failed_files', { logId, limit: total, offset: 0 });
    await copyText(failedFilesText(files));
    note.textContent = `Copied ${groupCount(files.length)} ${files.length === 1 ? 'file' : 'files'}`;
  } catch (error) {
    note.textContent = `Could not copy: ${errorText(error)}`;
  }
}

// Puts `text` on the clipboard: through the clipboard service where the page
// may use it, else as a selection copied the way a person copies one.
async function copyText(text) {
  try {
    await navigator.clipboard.writeText(text);
    return;
  } catch {
    // Not granted to this page: copy a selection instead.
  }
  const holder = el('textarea', { className: 'copy-holder', attrs: { readonly: '', 'aria-hidden': 'true' } });
  holder.value = text;
  document.body.append(holder);
  holder.select();
  const copied = document.execCommand('copy');
  holder.remove();
  if (!copied) throw new Error('the clipboard refused the text');
}
