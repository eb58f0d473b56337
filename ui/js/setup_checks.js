// What setup checks before it sends anything, and how it waits for the sign-in:
// an empty field is named and focused; an address without http:// or https://
// gets a one-click fix; the sign-in shows how long it has waited and gives up
// after 30 s; the field an error is about is marked and focused.

const SETUP_FIELDS = ['s-server-url', 's-username', 's-password', 's-sync-path'];
const SETUP_EMPTY_TEXTS = {
  's-server-url': 'Enter the address of your backup server.',
  's-username': 'Enter your user name.',
  's-password': 'Enter your password.',
  's-sync-path': 'Choose a folder on this machine for the backups.',
};
const NO_SCHEME_TEXT = 'The server address must begin with https:// or http://.';
const SIGN_IN_LIMIT_MS = 30000;
const SIGN_IN_TIMEOUT_TEXT =
  'The server did not answer within 30 seconds. Check the address and that the server is running, then try again.';

// The address with https:// put before it when it names no scheme ("backup.example.com/x"), else null.
function addressWithScheme(text) {
  const address = String(text).trim();
  if (address === '' || /^[a-z][a-z0-9+.-]*:/i.test(address)) return null;
  return `https://${address}`;
}

// The first problem of the form that needs no server to see, or null:
// { field, text, fix } where fix, when given, is the address to offer.
function setupFormProblem() {
  for (const id of SETUP_FIELDS) {
    const value = document.getElementById(id).value;
    if ((id === 's-password' ? value : value.trim()) === '') return { field: id, text: SETUP_EMPTY_TEXTS[id] };
  }
  const fix = addressWithScheme(document.getElementById('s-server-url').value);
  if (fix) return { field: 's-server-url', text: NO_SCHEME_TEXT, fix };
  return null;
}

// Shows `text` in the setup error box, with a "Use https://{host}" button when
// there is a fix; marks and focuses the field it is about.
function showSetupProblem({ field, text, fix }) {
  const box = document.getElementById('setup-error');
  box.replaceChildren(text);
  if (fix) {
    const host = fix.slice('https://'.length).split(/[/?#]/)[0];
    const button = el('button', { className: 'btn btn-sm btn-outline setup-fix', text: `Use https://${host}`, attrs: { type: 'button' } });
    button.addEventListener('click', () => {
      const address = document.getElementById('s-server-url');
      address.value = fix;
      box.hidden = true;
      markSetupField(null);
      address.focus();
    });
    box.append(' ', button);
  }
  box.hidden = false;
  markSetupField(field);
}

// Marks one field (aria-invalid) and focuses it; null clears the marks.
function markSetupField(fieldId) {
  for (const id of SETUP_FIELDS) {
    const field = document.getElementById(id);
    if (id === fieldId) field.setAttribute('aria-invalid', 'true');
    else field.removeAttribute('aria-invalid');
  }
  if (fieldId) document.getElementById(fieldId).focus();
}

// The field a sign-in's error is about: the password for refused credentials,
// the address for everything else the server or the line answered.
function fieldOfSignInError(text) {
  return /password|username|credentials/i.test(text) ? 's-password' : 's-server-url';
}

// Resolves or rejects as `promise` does, or rejects with SIGN_IN_TIMEOUT_TEXT
// after 30 s; meanwhile `onTick(seconds)` is told each second waited.
function withinSignInLimit(promise, onTick) {
  const startedAt = performance.now();
  let ticker;
  let limit;
  const timedOut = new Promise((_, reject) => {
    ticker = setInterval(() => onTick(Math.floor((performance.now() - startedAt) / 1000)), 1000);
    limit = setTimeout(() => reject(new Error(SIGN_IN_TIMEOUT_TEXT)), SIGN_IN_LIMIT_MS);
  });
  return Promise.race([promise, timedOut]).finally(() => {
    clearInterval(ticker);
    clearTimeout(limit);
  });
}
