// Keyboard use of the page: the file table is one Tab stop (arrow keys move
// between its rows, Enter opens the row's folder), Enter in the Settings
// password field saves, and focus lands where the eye goes after setup and
// after a run.

// Makes `row` the table's one Tab stop.
function makeRowCurrent(tbody, row) {
  for (const other of tbody.querySelectorAll('tr[tabindex]')) other.tabIndex = -1;
  row.tabIndex = 0;
}

// Called after the file table got new rows: the first row is the Tab stop,
// and the folder buttons are reached through their row, not each by Tab.
function wireFileRows(tbody) {
  const rows = [...tbody.querySelectorAll('tr')].filter((row) => row.querySelector('.folder-btn'));
  rows.forEach((row, index) => {
    row.tabIndex = index === 0 ? 0 : -1;
    row.querySelector('.folder-btn').tabIndex = -1;
  });
}

function onFileTableKey(event) {
  const row = event.target.closest('tr');
  if (!row || !row.querySelector('.folder-btn')) return;
  const tbody = row.parentElement;
  let next = null;
  if (event.key === 'ArrowDown') next = row.nextElementSibling;
  else if (event.key === 'ArrowUp') next = row.previousElementSibling;
  else if (event.key === 'Home') next = tbody.firstElementChild;
  else if (event.key === 'End') next = tbody.lastElementChild;
  else if (event.key === 'Enter') {
    event.preventDefault();
    row.querySelector('.folder-btn').click();
    return;
  } else return;
  event.preventDefault();
  if (next && next.querySelector('.folder-btn')) {
    makeRowCurrent(tbody, next);
    next.focus();
  }
}

function wireKeyboard() {
  const filesBody = document.getElementById('files-tbody');
  filesBody.addEventListener('keydown', onFileTableKey);
  filesBody.addEventListener('click', (event) => {
    const row = event.target.closest('tr[tabindex]');
    if (row) makeRowCurrent(filesBody, row);
  });
  document.getElementById('cfg-password').addEventListener('keydown', (event) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      saveSettings();
    }
  });
}

// After Next or Prev the list starts at its top.
function scrollFilesToTop() {
  document.getElementById('page-files').scrollIntoView({ block: 'start' });
}
