// Local Files' "Check local copies": the core reads every recorded file back
// (its progress arrives as sync-progress reports), and what it found missing
// or damaged is listed here in the warning colour; the next sync downloads
// those again, and "Download again now" starts that sync at once (as Sync Now
// does) and then checks again, so the warning goes once the copies are whole.

const CHECK_LABEL = 'Check local copies';

// `clearWhenClean`: a clean result hides the answer instead of saying so.
async function checkLocalCopies({ clearWhenClean = false } = {}) {
  const button = document.getElementById('check-local-btn');
  const result = document.getElementById('local-check-result');
  button.disabled = true;
  button.replaceChildren(icon('fa-rotate', 'fa-spin'), ' Checking…');
  result.hidden = true;
  progressChecking = true;
  try {
    const answer = await invoke('verify_local_files');
    if (clearWhenClean && localCheckIsClean(answer)) hideLocalCheck();
    else showLocalCheck(answer);
  } catch (error) {
    showLocalCheckText(`Check failed: ${errorText(error)}`, []);
  } finally {
    progressChecking = false;
    hideSyncProgress();
    button.disabled = false;
    button.replaceChildren(icon('fa-magnifying-glass'), ` ${CHECK_LABEL}`);
  }
}

// After "Download again now": the run, then the check again, which clears the
// warning when the copies are now whole and shows what is still wrong if not.
async function downloadAgainNow() {
  const repair = document.getElementById('local-check-repair-btn');
  repair.disabled = true;
  try {
    if (!(await syncNow())) return;  // a run was already going; its end changes nothing here
    await checkLocalCopies({ clearWhenClean: true });
  } finally {
    repair.disabled = false;
  }
}

function localCheckIsClean(answer) {
  return toInteger(answer.missing?.count) === 0 && toInteger(answer.damaged?.count) === 0;
}

function hideLocalCheck() {
  const result = document.getElementById('local-check-result');
  result.hidden = true;
  result.classList.remove('local-check-warning');
  document.getElementById('local-check-repair-btn').hidden = true;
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
    { warning: true },
  );
}

// `warning`: something is missing or damaged: the warning colour and the
// button that downloads them again.
function showLocalCheckText(summary, names, { warning = false } = {}) {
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
  const result = document.getElementById('local-check-result');
  result.classList.toggle('local-check-warning', warning);
  document.getElementById('local-check-repair-btn').hidden = !warning;
  result.hidden = false;
}
