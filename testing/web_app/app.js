// The test application: posts bridge messages, shows and reports the page
// events it receives, and drives its media on request. Each report travels
// both through the bridge (a message with the action "test", which the program
// ignores) and to the test service ("/test/report"), for tests that cannot see
// the bridge's messages.
'use strict';

const bridge = window.webkit.messageHandlers.harmonova;
const tone = document.getElementById('tone');

function report(what, fields) {
  const message = Object.assign({ action: 'test', what: what }, fields || {});
  bridge.postMessage(message);
  fetch('/test/report', { method: 'POST', body: JSON.stringify(message) }).catch(() => {});
}

const eventNames = ['capabilities', 'playback', 'selection', 'effects', 'download', 'room-command',
  'room-command-result', 'account', 'profileExport'];
for (const name of eventNames) {
  window.addEventListener('harmonova:' + name, (event) => {
    document.getElementById('events').textContent = name + ' ' + JSON.stringify(event.detail);
    report('event', { name: name, detail: event.detail });
  });
}

// Hooks for the tests, called through evaluateJavaScript().
window.harmonovaTest = {
  post(message) { bridge.postMessage(message); },
  click(id) { document.getElementById(id).click(); },
  openWindow(path) { window.open(path); },
  clickInFrame() { document.getElementById('frame').contentWindow.postMessage('click', '*'); },
  play() {
    tone.play().then(() => report('media', { playing: true }), (error) => report('media', { error: String(error) }));
  },
  mediaState() { report('media', { paused: tone.paused }); },
};

// An embedded player of another origin.
document.getElementById('frame').src = 'https://w.soundcloud.com/player/frame.html';
report('loaded', { href: location.href });
