// How the page writes numbers, sizes and times.

// The value as a whole number the way parseInt reads it; 0 when it does not parse.
function toInteger(value) {
  const number = parseInt(String(value), 10);
  return Number.isNaN(number) ? 0 : number;
}

// 1023 -> "1023 B", 1024 -> "1.0 KB", 1048576 -> "1.00 MB", 1073741824 -> "1.00 GB".
function humanBytes(value) {
  const bytes = toInteger(value);
  if (bytes >= 1073741824) return (bytes / 1073741824).toFixed(2) + ' GB';
  if (bytes >= 1048576) return (bytes / 1048576).toFixed(2) + ' MB';
  if (bytes >= 1024) return (bytes / 1024).toFixed(1) + ' KB';
  return bytes + ' B';
}

// "2024-05-01T13:45:10Z" -> "2024-05-01 13:45"; empty or missing -> "—".
function fmtDate(value) {
  if (value === undefined || value === null || value === '') return '—';
  return String(value).replace('T', ' ').substring(0, 16);
}

// A count with the page's locale grouping of thousands ("12,345" in English).
function groupCount(value) {
  return toInteger(value).toLocaleString();
}
