// The sync folder fields of setup and Settings: a Browse… button beside each
// opens the desktop's folder chooser, and the core checks the folder (creating
// it when missing) once one is chosen and before any sign-in, with its answer
// shown under the field.

function wireFolderField(fieldId) {
  document.getElementById(`${fieldId}-browse`).addEventListener('click', () => browseFolder(fieldId));
}

async function browseFolder(fieldId) {
  const field = document.getElementById(fieldId);
  let chosen;
  try {
    chosen = await window.__ZORVANE__.dialog.chooseFolder(field.value);
  } catch {
    return; // No chooser here: the field is typed in.
  }
  if (typeof chosen !== 'string' || chosen === '') return; // cancelled
  field.value = chosen;
  folderUsable(fieldId);
}

// Resolves true when the core accepts the field's folder. A core that cannot
// check (a page without this command) lets the sign-in decide, as before.
async function folderUsable(fieldId) {
  const note = document.getElementById(`${fieldId}-check`);
  const path = document.getElementById(fieldId).value;
  try {
    await invoke('check_sync_folder', { path });
  } catch (error) {
    const text = errorText(error);
    if (!text.startsWith('This folder cannot be used')) {
      note.hidden = true;
      return true;
    }
    note.textContent = text;
    note.hidden = false;
    return false;
  }
  note.hidden = true;
  return true;
}
