// A real WebSocket client for the chat's services: sends each message of a list in turn, waits
// for the message that ends its answer ("scanned", "uploaded", "done" or "error"), and prints
// every message it receives on a line of its own, as received.
//   node services_client.js <url> <file with a JSON list of messages>
'use strict';
const fs = require('fs');
const WebSocket = require('ws');

const [url, file] = process.argv.slice(2);
const messages = JSON.parse(fs.readFileSync(file, 'utf8'));
const ws = new WebSocket(url, { origin: 'http://localhost' });
const timer = setTimeout(() => {
  console.log('timed out');
  process.exit(2);
}, 90000); // a generous limit: it only stops a hung bridge

let next = 0;
function sendNext() {
  if (next === messages.length) {
    ws.close();
    return;
  }
  ws.send(JSON.stringify(messages[next++]));
}

ws.on('open', sendNext);
ws.on('message', (data) => {
  const text = data.toString();
  console.log(text);
  const type = JSON.parse(text).type;
  if (['scanned', 'uploaded', 'done', 'error'].includes(type)) sendNext();
});
ws.on('close', () => {
  clearTimeout(timer);
  console.log('closed');
  process.exit(0);
});
ws.on('error', (err) => {
  console.log('error: ' + err.message);
  process.exit(1);
});
