// The tracker as the update test needs it: HTTPS on localhost with the test's certificate, the
// update endpoint answering whatever release the test announces (the file announce.json of its
// folder, read at each request; 204 while there is none), the installers published under
// /downloads/, and one line per request (method, path, user agent) in requests.log, so the test
// sees what each client version asked for.
//   node update_tracker.js PORT CERTIFICATE KEY FOLDER
// Writes FOLDER/listening once it accepts connections.
'use strict';
const fs = require('fs');
const https = require('https');
const path = require('path');

const [port, certificate, key, folder] = process.argv.slice(2);
const log = path.join(folder, 'requests.log');
const downloads = path.join(folder, 'downloads');

function answer(request, response) {
  const url = new URL(request.url, 'https://localhost');
  fs.appendFileSync(log, `${request.method} ${url.pathname} ${request.headers['user-agent'] || '-'}\n`);
  if (request.method === 'GET' && url.pathname === '/api/client/update') {
    let release;
    try {
      release = fs.readFileSync(path.join(folder, 'announce.json'));
    } catch {
      response.writeHead(204).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': 'application/json' }).end(release);
    return;
  }
  const name = url.pathname.startsWith('/downloads/') ? url.pathname.slice(11) : '';
  if (request.method === 'GET' && /^[A-Za-z0-9._-]+$/.test(name)) {
    let bytes;
    try {
      bytes = fs.readFileSync(path.join(downloads, name));
    } catch {
      bytes = null;
    }
    if (bytes) {
      response.writeHead(200, { 'Content-Type': 'application/octet-stream' }).end(bytes);
      return;
    }
  }
  response.writeHead(404, { 'Content-Type': 'text/plain' }).end('not here');
}

const server = https.createServer(
  { cert: fs.readFileSync(certificate), key: fs.readFileSync(key) }, answer);
server.on('error', (error) => {
  console.error(`update_tracker: ${error.message}`);
  process.exit(1);
});
server.listen(Number(port), '127.0.0.1', () => {
  fs.writeFileSync(path.join(folder, 'listening'), `${port}\n`);
});
