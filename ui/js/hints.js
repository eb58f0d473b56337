// What a user can do about a failure: a second line shown under the exact error
// text (which stays as the core wrote it), and the action that fits it. The
// core's texts name the stage that failed; the patterns below read those texts.

const HINTS = {
  address: 'Begin the server address with http:// or https://, for example https://backup.example.com/zorvane_solution/server/public.',
  unreachable: 'The server could not be reached: check the address and that the server is running. For https://, this computer must trust its certificate.',
  signIn: 'The server refused the sign-in or it has expired. Enter your password in Settings and save to sign in again.',
  credentials: 'Check the user name and password; they are those of your account on the central server.',
  folder: 'The sync folder cannot be created or written. Choose another folder in Settings, or give your user write access to this one.',
  diskFull: 'The disk is full. Free some space or choose a sync folder on another disk, then sync again.',
};

// Ordered: the first rule whose pattern matches names the failure's kind.
const FAILURE_RULES = [
  { kind: 'diskFull', pattern: /No space left on device|Disk quota exceeded/i },
  { kind: 'folder', pattern: /Cannot create (dir|file): |Permission denied|Read-only file system/i },
  { kind: 'signIn', pattern: /Invalid or expired token|Authentication required|HTTP 401\b|Not authenticated|token (has )?expired/i },
  { kind: 'credentials', pattern: /Invalid username or password|username and password are required/i },
  { kind: 'address', pattern: /builder error|relative URL|URL scheme|unsupported URL/i },
  { kind: 'unreachable', pattern: /error sending request|Could(n't| not) (connect|resolve)|Connection refused|timed out/i },
];

// The kind of a failure text: 'address', 'unreachable', 'signIn', 'credentials',
// 'folder', 'diskFull', or '' when nothing fits.
function failureKind(text) {
  const value = String(text ?? '');
  const rule = FAILURE_RULES.find((candidate) => candidate.pattern.test(value));
  return rule ? rule.kind : '';
}

// The hint for a failure text; `serverUrl`, when given, is the address the
// failing request used (an address without its scheme gets that hint first).
function failureHint(text, serverUrl) {
  if (serverUrl !== undefined && !/^https?:\/\//i.test(String(serverUrl).trim())) return HINTS.address;
  const kind = failureKind(text);
  return kind ? HINTS[kind] : '';
}

// Shows the hint for `text` in the element `hintId`, or hides it when none fits.
function showFailureHint(hintId, text, serverUrl) {
  const hint = document.getElementById(hintId);
  const line = failureHint(text, serverUrl);
  hint.textContent = line;
  hint.hidden = line === '';
}

function hideFailureHint(hintId) {
  document.getElementById(hintId).hidden = true;
}
