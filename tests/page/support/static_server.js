// A tiny HTTP server on 127.0.0.1 for the page tests: serves folders under URL
// prefixes (the page's ui/ at "/", test fixtures elsewhere) and nothing else.
'use strict';
const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
  '.ttf': 'font/ttf',
  '.txt': 'text/plain; charset=utf-8',
};

// mounts: { '/': '/abs/ui', '/fixtures/': '/abs/fixtures' }. `filled` maps a
// served path to the values filled into it as the build does ({ '/index.html':
// { '@PRODUCT_VERSION@': '2.0.0' } }). Resolves to { url, requests, close() };
// `requests` lists every path asked for.
async function startStaticServer(mounts, filled = {}) {
  const requests = [];
  const prefixes = Object.keys(mounts).sort((a, b) => b.length - a.length);
  const server = http.createServer((request, response) => {
    const urlPath = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
    requests.push(urlPath);
    const prefix = prefixes.find((candidate) => urlPath.startsWith(candidate));
    const root = prefix && path.resolve(mounts[prefix]);
    const file = root && path.resolve(root, '.' + path.sep + urlPath.slice(prefix.length));
    if (!file || !(file === root || file.startsWith(root + path.sep)) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      response.writeHead(404, { 'content-type': 'text/plain' });
      response.end('not found');
      return;
    }
    response.writeHead(200, {
      'content-type': CONTENT_TYPES[path.extname(file)] || 'application/octet-stream',
      'cache-control': 'no-store',
    });
    if (Object.hasOwn(filled, urlPath)) {
      let text = fs.readFileSync(file, 'utf8');
      for (const [name, value] of Object.entries(filled[urlPath])) text = text.replaceAll(name, value);
      response.end(text);
      return;
    }
    fs.createReadStream(file).pipe(response);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    requests,
    close: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(resolve);
    }),
  };
}

module.exports = { startStaticServer };
