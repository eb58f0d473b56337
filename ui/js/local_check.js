// Local Files' "Check local copies": the core reads every recorded file back
// (its progress arrives as sync-progress reports), and what it found missing
// or damaged is listed here; the next sync downloads those again.

const CHECK_LABEL = 'Check local copies';

async function checkLocalCopies() {
  const button = document.getElementById('check-local-btn');
  const result = document.getElementById('local-check-result');
  button.disabled = true;
  button.replaceChildren(icon('fa-rotate', 'fa-spin'), ' Checking…');
  result.hidden = true;
  progressChecking = true;
  try {
    showLocalCheck(await invoke('verify_local_files'));
  } catch (error) {
    showLocalCheckText(`Check failed: ${errorText(error)}`, []);
  } finally {
    progressChecking = false;
    hideSyncProgress();
    button.disabled = false;
    button.replaceChildren(icon('fa-magnifying-glass'), ` ${CHECK_LABEL}`);
  }
}

function showLocalCheck(answer) {
  const checked = toInteger(answer.checked);
  const missing = toInteger(answer.missing?.count);
  const damaged = toInteger(answer.damaged?.count);
  if (missing === 0 && damaged === 0) {
    showLocalCheckText(`Checked ${groupCount(checked)} file(s): every local copy is complete.`, []);
    return;
  }
  const names = [
    ...(answer.missing?.files ?? []).map((name) => `Missing: ${name}`),
    ...(answer.damaged?.files ?? []).map((name) => `Damaged: ${name}`),
  ];
  showLocalCheckText(
    `Checked ${groupCount(checked)} file(s): ${groupCount(missing)} missing, ${groupCount(damaged)} damaged. ` +
      'The next sync downloads them again.',
    names,
  );
}

function showLocalCheckText(summary, names) {
  document.getElementById('local-check-summary').textContent = summary;
  const list = document.getElementById('local-check-files');
  list.replaceChildren(
    ...names.map((name) => {
      const item = document.createElement('li');
      item.textContent = String(name);
      return item;
    }),
  );
  list.hidden = names.length === 0;
  document.getElementById('local-check-result').hidden = false;
}
