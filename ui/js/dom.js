// Building page elements. Values from the core only ever become text nodes or
// attribute values set one by one; nothing here parses markup.

// A new element. `props` may hold className, title, text, hidden, attrs
// (attribute -> value) and dataset (key -> value); `children` are elements or
// strings.
function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  if (props.className) node.className = props.className;
  if (props.title !== undefined) node.title = String(props.title);
  if (props.text !== undefined) node.textContent = String(props.text);
  if (props.hidden) node.hidden = true;
  for (const [name, value] of Object.entries(props.attrs || {})) node.setAttribute(name, String(value));
  for (const [key, value] of Object.entries(props.dataset || {})) node.dataset[key] = String(value);
  for (const child of children) {
    if (child === null || child === undefined) continue;
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return node;
}

// A Font Awesome solid icon, e.g. icon('fa-rotate').
function icon(name, extraClass = '') {
  return el('i', { className: `fa-solid ${name}${extraClass ? ' ' + extraClass : ''}`, attrs: { 'aria-hidden': 'true' } });
}

// A table cell holding the given content.
function cell(...children) {
  return el('td', {}, ...children);
}

// Replaces a table body's rows.
function setRows(tbody, rows) {
  tbody.replaceChildren(...rows);
}

// One row across the whole table, centred and muted ("No files found").
function placeholderRow(tbody, text) {
  setRows(tbody, [fullWidthRow(tbody, 'placeholder-row', text)]);
}

// One red row across the whole table with an error text from the core.
function errorRow(tbody, text) {
  setRows(tbody, [fullWidthRow(tbody, 'error-row', text)]);
}

function fullWidthRow(tbody, className, text) {
  const columns = tbody.closest('table').tHead.rows[0].cells.length;
  return el('tr', { className }, el('td', { text, attrs: { colspan: columns } }));
}

// A coloured label: green, blue, orange, purple, red or grey.
function badge(text, colour) {
  return el('span', { className: `badge badge-${colour}`, text });
}

const AGENT_COLOURS = { online: 'green', offline: 'red', no_agent: 'grey' };
const TYPE_COLOURS = { database: 'purple', file: 'blue', archive: 'orange', mixed: 'grey' };

// The agent status of a server: "no_agent" reads "NO AGENT" (first "_" only).
function agentBadge(status) {
  const text = String(status ?? '');
  return badge(text.replace('_', ' '), colourOf(AGENT_COLOURS, text));
}

// The backup type, its text unchanged; unknown types are grey.
function typeBadge(type) {
  const text = String(type ?? '');
  return badge(text, colourOf(TYPE_COLOURS, text));
}

function colourOf(colours, key) {
  return Object.hasOwn(colours, key) ? colours[key] : 'grey';
}

// An error text from the core, whatever shape the rejection took.
function errorText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  return String(error);
}
