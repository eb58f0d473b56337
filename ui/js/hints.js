// What a user can do about a failure: a second line shown under the exact error
// text (which stays as the core wrote it), and the action that fits it. A run's
// failures come with their kind (cause_kind), which picks the hint; a command's
// error comes as text only, and the patterns below read that text.

const HINTS = {
  address: 'Begin the server address with http:// or https://, for example https://backup.example.com/zorvane_solution/server/public.',
  unreachable: 'The server could not be reached: check the address and that the server is running. For https://, this computer must trust its certificate.',
  refused: 'Nothing answers at this address: check the port in the address and that the server is running.',
  hostNotFound: 'The server\'s name was not found: check the address for typing mistakes and that this computer is connected to the network.',
  untrustedCertificate: 'This computer does not trust the server\'s certificate: install the certificate of the authority that signed it on this computer, or ask the server\'s administrator for one from a trusted authority.',
  signIn: 'The server refused the sign-in or it has expired. Enter your password in Settings and save to sign in again.',
  credentials: 'Check the user name and password; they are those of your account on the central server.',
  folder: 'The sync folder cannot be created or written. Choose another folder in Settings, or give your user write access to this one.',
  diskFull: 'The disk is full. Free some space or choose a sync folder on another disk, then sync again.',
  diskReserve: 'These backups would leave less free space on the disk than Settings keeps free. Free some space, lower "Keep free on disk" in Settings, or choose a sync folder on another disk; the next sync downloads them.',
  cutOff: 'The download broke off before its end: the connection dropped or the server stopped sending. The next sync tries it again, and a large file goes on where it broke off; if it keeps happening, check the network or ask the server\'s administrator.',
  checksum: 'The server\'s copy differs from its own checksum, so downloading it again will not help. Tell the server\'s administrator, who can check the stored backup.',
  notRestorable: 'The downloaded file cannot be read to its end, so it cannot be restored as it is. Download it again; if the copy is still damaged, tell the server\'s administrator.',
  feedLate: 'No new backup has reached the central server from these servers for longer than usual: check the backup job and the agent on each of them.',
  notServer: 'This address does not look like a Zorvane server — paste the server\'s address, not a page of its portal.',
};

// Ordered: the first rule whose pattern matches names the failure's kind.
const FAILURE_RULES = [
  { kind: 'diskFull', pattern: /No space left on device|Disk quota exceeded/i },
  { kind: 'folder', pattern: /Cannot create (dir|file): |Permission denied|Read-only file system/i },
  { kind: 'signIn', pattern: /Sign-in expired|Invalid or expired token|Authentication required|HTTP 401\b|Not authenticated|token (has )?expired/i },
  { kind: 'credentials', pattern: /Invalid username or password|username and password are required/i },
  { kind: 'address', pattern: /builder error|relative URL|URL scheme|unsupported URL/i },
  { kind: 'unreachable', pattern: /error sending request|Could(n't| not) (connect|resolve)|Connection refused|timed out/i },
  { kind: 'checksum', pattern: /^Checksum mismatch/ },
  { kind: 'cutOff', pattern: /request or response body error|^Download error: expected \d+ bytes, got \d+/ },
];

// What a sign-in gets from an address that answers, but not as the server's
// API does: a page of the portal (not JSON, or not found there).
const NOT_A_SERVER_PATTERN = /^Parse error: error decoding response body$|^Not found$|^HTTP 40[45]\b/;

// The hint each kind of failure the core names gets (the other kinds get none).
const CAUSE_KIND_HINTS = {
  address: 'address',
  connection: 'unreachable',
  unauthorized: 'signIn',
  disk_full: 'diskFull',
  disk_reserve: 'diskReserve',
  no_access: 'folder',
  cannot_create: 'folder',
  body_cut_off: 'cutOff',
  checksum: 'checksum',
  not_restorable: 'notRestorable',
  feed_late: 'feedLate',
};

// The hint's kind for a failure: 'address', 'unreachable', 'signIn',
// 'credentials', 'folder', 'diskFull', 'diskReserve', 'cutOff', 'checksum',
// 'notRestorable', 'feedLate', or '' when
// nothing fits. `causeKind`,
// the core's kind of the failure, decides when given; otherwise the text does.
function failureKind(text, causeKind) {
  if (causeKind !== undefined && causeKind !== null) {
    return Object.hasOwn(CAUSE_KIND_HINTS, causeKind) ? CAUSE_KIND_HINTS[causeKind] : '';
  }
  const value = String(text ?? '');
  const rule = FAILURE_RULES.find((candidate) => candidate.pattern.test(value));
  return rule ? rule.kind : '';
}

// The hint for a failure text; `serverUrl`, when given, is the address a
// sign-in used (an address without its scheme gets that hint first, one that
// answers like no API the next); `causeKind` as for failureKind.
function failureHint(text, serverUrl, causeKind) {
  if (serverUrl !== undefined && !/^https?:\/\//i.test(String(serverUrl).trim())) return HINTS.address;
  if (serverUrl !== undefined && NOT_A_SERVER_PATTERN.test(String(text ?? ''))) return HINTS.notServer;
  const kind = failureKind(text, causeKind);
  return kind ? HINTS[kind] : '';
}

// A failed exchange reads "Network error: error sending request for url (…)"
// whatever went wrong. For such a text the core is asked why a connection to
// that address fails (check_connection: refused, host not found, untrusted
// certificate, …); resolves with the hint for that cause, or '' when the
// general one stays (another cause, the server answers now, no address).
async function connectionHint(text, causeKind) {
  const value = String(text ?? '');
  if (failureKind(value, causeKind) !== 'unreachable') return '';
  const address = /for url \((.+)\)$/.exec(value);
  if (!address) return '';
  try {
    const { cause } = await invoke('check_connection', { url: address[1] });
    return Object.hasOwn(CONNECTION_CAUSE_HINTS, cause) ? HINTS[CONNECTION_CAUSE_HINTS[cause]] : '';
  } catch {
    return '';
  }
}

const CONNECTION_CAUSE_HINTS = { refused: 'refused', hostNotFound: 'hostNotFound', untrustedCertificate: 'untrustedCertificate' };

// Shows `element` with the hint for `text` at once, and the hint for the cause
// of a failed connection once the core has found it, unless the element shows
// another failure by then. `causeKind` as for failureKind.
function showHintIn(element, text, serverUrl, causeKind) {
  const line = failureHint(text, serverUrl, causeKind);
  const shown = String(text ?? '');
  element.textContent = line;
  element.hidden = line === '';
  element.dataset.failure = shown;
  if (line !== HINTS.unreachable) return;
  connectionHint(shown, causeKind).then((better) => {
    if (better !== '' && element.dataset.failure === shown && !element.hidden) element.textContent = better;
  });
}

// The hint for a run's cause whose folder below the sync folder was refused
// (cause.folder, where the core says it was refused): the fix lies in that
// folder, not in choosing another sync folder. null for any other cause, and
// for one refused in the sync folder `syncPath` itself, whose general hint fits.
function refusedFolderHint(cause, syncPath) {
  if (!refusedBelowSyncFolder(cause, syncPath)) return null;
  if (cause.cause_kind === 'cannot_create') {
    return `Something in ${cause.folder} is in the way of a folder the backups need (a file or a link of the same name). Move it away, then sync again.`;
  }
  return `Your user may not make or open folders in ${cause.folder}. Give your user write access to that folder, then sync again.`;
}

// Whether a run's cause is a folder refused somewhere below the sync folder `syncPath`.
function refusedBelowSyncFolder(cause, syncPath) {
  const folder = String(cause.folder ?? '');
  if (folder === '' || failureKind(cause.cause, cause.cause_kind) !== 'folder') return false;
  const trimmed = (path) => String(path ?? '').replace(/\/+$/, '');
  return trimmed(folder) !== trimmed(syncPath);
}

// Shows the hint for `text` in the element `hintId`, or hides it when none fits.
function showFailureHint(hintId, text, serverUrl) {
  showHintIn(document.getElementById(hintId), text, serverUrl);
}

function hideFailureHint(hintId) {
  const hint = document.getElementById(hintId);
  hint.hidden = true;
  delete hint.dataset.failure;
}
