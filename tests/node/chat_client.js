// A real WebSocket client for the chat bridge: pings, says hello, runs one build, and prints
// each message it receives on a line of its own, as received.
//   node chat_client.js <url> <token> <kind>
'use strict';
const WebSocket = require('ws');

const [url, token, kind] = process.argv.slice(2);
const ws = new WebSocket(url, { origin: 'http://localhost' });
const timer = setTimeout(() => {
  console.log('timed out');
  process.exit(2);
}, 90000); // a generous limit: it only stops a hung bridge

ws.on('open', () => {
  ws.ping('are you there');
  ws.send(JSON.stringify({ token, type: 'hello' }));
});
ws.on('pong', (data) => console.log('pong: ' + data.toString()));
ws.on('message', (data, isBinary) => {
  const text = data.toString();
  console.log(isBinary ? 'binary: ' + text : text);
  const msg = JSON.parse(text);
  if (msg.type === 'ready') {
    ws.send(JSON.stringify({ token, type: 'build', kind }));
  } else if (msg.type === 'done' || msg.type === 'error') {
    ws.close();
  }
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
