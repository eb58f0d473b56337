// Settings' "Keep old backups": everything (the default) or a policy that
// removes old versions after each sync. A preview shows what the policy in
// the form, saved or not, would remove and why the rest stays; Save stores
// each field with set_sync_setting, as the other settings are stored.

const RETENTION_COUNTS = [
  ['ret-keep-last', 'keep_last'],
  ['ret-keep-daily', 'keep_daily'],
  ['ret-keep-weekly', 'keep_weekly'],
  ['ret-keep-monthly', 'keep_monthly'],
  ['ret-max-folder', 'max_folder_mib'],
];

const RETENTION_FORMAT_TEXT = 'Enter each count as a whole number (keep the newest: at least 1).';

function wireRetention() {
  for (const id of ['ret-everything', 'ret-policy']) {
    document.getElementById(id).addEventListener('change', showRetentionFields);
  }
  document.getElementById('ret-preview-btn').addEventListener('click', () => previewRetention());
  document.getElementById('ret-save-btn').addEventListener('click', () => saveRetention());
}

// Draws the card from a settings answer; members a core does not send keep
// what the form shows.
function drawRetention(settings) {
  if (!settings || settings.retention_enabled === undefined) return;
  document.getElementById(settings.retention_enabled === true ? 'ret-policy' : 'ret-everything').checked = true;
  for (const [id, name] of RETENTION_COUNTS) {
    if (settings[name] !== undefined) document.getElementById(id).value = String(toInteger(settings[name]));
  }
  showRetentionFields();
}

function showRetentionFields() {
  document.getElementById('ret-fields').hidden = !document.getElementById('ret-policy').checked;
}

// The form's policy as preview_retention and set_sync_setting take it, or null.
function retentionForm() {
  const policy = { retention_enabled: document.getElementById('ret-policy').checked };
  for (const [id, name] of RETENTION_COUNTS) {
    const text = document.getElementById(id).value.trim();
    if (!/^\d+$/.test(text)) return null;
    policy[name] = Number(text);
  }
  return policy.keep_last >= 1 ? policy : null;
}

function retentionError(text) {
  const box = document.getElementById('ret-error');
  if (text) showErrorBox(box, text);
  else box.hidden = true;
}

async function previewRetention() {
  retentionError('');
  const policy = retentionForm();
  if (!policy) {
    retentionError(RETENTION_FORMAT_TEXT);
    return;
  }
  const out = document.getElementById('ret-preview');
  out.replaceChildren(el('div', { className: 'help', text: 'Loading…' }));
  out.hidden = false;
  try {
    out.replaceChildren(...retentionPreview(await invoke('preview_retention', policy)));
  } catch (error) {
    out.hidden = true;
    retentionError(`Error: ${errorText(error)}`);
  }
}

function retentionPreview(plan) {
  const removed = plan.remove.reduce((sum, entry) => sum + toInteger(entry.file_size), 0);
  const summary = el('div', {
    className: 'retention-summary',
    text: `${groupCount(plan.remove.length)} file(s) would be removed (${humanBytes(removed)}); ${groupCount(plan.keep.length)} kept.`,
  });
  const line = (entry, why) => el('li', { text: `${entry.local_path} — ${humanBytes(entry.file_size)}${why ? ` — ${why}` : ''}` });
  const list = (title, entries, withReason) => el('details', { className: 'retention-list' },
    el('summary', { text: `${title} (${groupCount(entries.length)})` }),
    el('ul', {}, ...entries.map((entry) => line(entry, withReason ? entry.reason : ''))));
  return [summary, list('Would be removed', plan.remove, false), list('Kept', plan.keep, true)];
}

async function saveRetention() {
  retentionError('');
  document.getElementById('ret-saved').hidden = true;
  const policy = retentionForm();
  if (!policy) {
    retentionError(RETENTION_FORMAT_TEXT);
    return;
  }
  // The policy's counts first: it is switched on only once they are stored.
  const names = [...RETENTION_COUNTS.map(([, name]) => name), 'retention_enabled'];
  try {
    let settings;
    for (const name of names) settings = await invoke('set_sync_setting', { name, value: policy[name] });
    drawRetention(settings);
    document.getElementById('ret-saved').hidden = false;
  } catch (error) {
    retentionError(`Error: ${errorText(error)}`);
  }
}
