// The test application: posts bridge messages, shows and reports the page
// events it receives, and drives its media on request. Reports travel through
// the bridge as messages with the action "test", which the program ignores.
'use strict';

const bridge = window.webkit.messageHandlers.harmonova;
const tone = document.getElementById('tone');

function report(what, fields) {
  bridge.postMessage(Object.assign({ action: 'test', what: what }, fields || {}));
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
