// What differs between the platforms the agent runs on, as far as the page is
// concerned: how local paths are written. The page learns the platform from the
// web view's user agent.

const PATH_FORMS = {
  windows: {
    separator: '\\',
    folderExample: 'C:\\ZorvaneBackups',
    layout: '{folder}\\{server}\\{app}\\{date}\\{filename}',
  },
  posix: {
    separator: '/',
    folderExample: '/home/you/Documents/ZorvaneBackups',
    layout: '{folder}/{server}/{app}/{date}/{filename}',
  },
};

function pathForms() {
  return /Windows/i.test(navigator.userAgent) ? PATH_FORMS.windows : PATH_FORMS.posix;
}

// The folder that holds a downloaded file, from the file's local path.
// Windows takes both "\" and "/" as separators and answers with backslashes.
// Elsewhere only "/" separates: a backslash is an ordinary character of a name.
function folderOfFile(localPath) {
  const path = String(localPath);
  if (pathForms() === PATH_FORMS.windows) {
    const pieces = path.replace(/\\/g, '/').split('/');
    pieces.pop();
    return pieces.join('\\');
  }
  const cut = path.lastIndexOf('/');
  if (cut < 0) return '';
  if (cut === 0) return '/';
  return path.substring(0, cut);
}
