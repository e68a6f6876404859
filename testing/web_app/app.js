// The test application: posts bridge messages, shows and reports the page
// events it receives, and drives its media on request. Each report travels
// both through the bridge (a message with the action "test", which the program
// ignores) and to the test service ("/test/report"), for tests that cannot see
// the bridge's messages.
'use strict';

const bridge = window.webkit.messageHandlers.harmonova;
const tone = document.getElementById('tone');
const frame = document.getElementById('frame');
const frameUrl = 'https://w.soundcloud.com/player/frame.html';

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
  // A script's clicks: neither is a person's activation of the link.
  click(id) { document.getElementById(id).click(); },
  dispatchClick(id) {
    document.getElementById(id).dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, view: window }));
  },
  // Reports the centre of an element, in the page's coordinates, where a test
  // clicks as a person would.
  locate(id) {
    const box = document.getElementById(id).getBoundingClientRect();
    report('located', { id: id, x: box.left + box.width / 2, y: box.top + box.height / 2 });
  },
  // Loads the frame again with a script of its own that tries to send `url`
  // out of the page without a click (see frame.html).
  attackFromFrame(url) { frame.src = frameUrl + '?attack=' + encodeURIComponent(url); },
  openWindow(path) { window.open(path); },
  clickInFrame() { frame.contentWindow.postMessage('click', '*'); },
  play() {
    tone.play().then(() => report('media', { playing: true }), (error) => report('media', { error: String(error) }));
  },
  mediaState() { report('media', { paused: tone.paused }); },
};

// An embedded player of another origin.
frame.src = frameUrl;
report('loaded', { href: location.href });
