// The demo web application. It talks to the program only as the service's
// own application does: bridge messages posted to
// window.webkit.messageHandlers.harmonova, and "harmonova:<name>" events the
// program dispatches back, which every panel shows as they come.
'use strict';

const bridge = window.webkit.messageHandlers.harmonova;
const $ = (id) => document.getElementById(id);

// The catalog references this page offers: the service put them in the page.
const catalog = JSON.parse($('catalog').textContent);

// Who this page is to the player: one client id per page, a request number
// that every command raises; settings (effects, rate, rooms) travel under
// the latest number, which is what the player checks them against.
const clientId = crypto.randomUUID();
let requestId = 0;
let effectsRevision = 0;
let rateRevision = 0;

function send(message) {
  requestId += 1;
  bridge.postMessage(Object.assign({ clientId, requestId }, message));
}
function sendOwned(message) {
  bridge.postMessage(Object.assign({ clientId, requestId }, message));
}

function clock(seconds) {
  const s = Math.max(0, Math.floor(seconds || 0));
  return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0');
}
function element(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}
function logLine(list, text) {
  const line = element('li', '', new Date().toLocaleTimeString('ru-RU') + ' ' + text);
  list.prepend(line);
  while (list.children.length > 30) list.lastChild.remove();
}

// ---- Queue and tracks ----------------------------------------------------

// The page's queue: the catalog references, each replaced by the track it
// resolved to once the player says so.
const queue = catalog.slice();
let current = { index: -1, id: '', state: 'paused', time: 0, duration: 0 };
let seeking = false;

function queueMessage(handshake) {
  return { action: 'queue', handshake, tracks: queue, index: Math.max(0, current.index),
           repeat: $('repeat').value, shuffle: $('shuffle').checked };
}

function playAt(index) {
  if (index < 0 || index >= queue.length) return;
  send(Object.assign({}, queue[index], { action: 'play', queueIndex: index, position: 0 }));
}

function drawTracks() {
  const list = $('tracks');
  list.textContent = '';
  catalog.forEach((track, i) => {
    const row = element('li', i === current.index ? 'current' : '');
    const play = element('button', '', '▶');
    play.id = 'track-play-' + i;
    play.title = 'Играть';
    play.addEventListener('click', () => playAt(i));
    const names = element('div');
    names.append(element('div', 'title', track.title), element('div', 'artist', track.artist));
    const save = element('button', '', '⤓');
    save.id = 'track-download-' + i;
    save.title = 'Сохранить в офлайн-библиотеку';
    save.addEventListener('click', () => send({ action: 'download', track }));
    row.append(play, names, element('span', 'length', clock(track.duration)), save);
    list.append(row);
  });
}

$('repeat').addEventListener('change', () => send(queueMessage(false)));
$('shuffle').addEventListener('change', () => send(queueMessage(false)));

// ---- Player bar -----------------------------------------------------------

$('play-pause').addEventListener('click', () => {
  if (current.state === 'playing' || current.state === 'loading') send({ action: 'pause' });
  else if (current.id) send({ action: 'resume' });
  else playAt(0);
});
function step(delta) {
  const count = queue.length;
  let index = current.index + delta;
  if ($('repeat').value === 'all') index = (index + count) % count;
  playAt(index);
}
$('previous').addEventListener('click', () => step(-1));
$('next').addEventListener('click', () => step(1));
$('seek').addEventListener('input', () => { seeking = true; $('time').textContent = clock($('seek').value); });
$('seek').addEventListener('change', () => {
  seeking = false;
  send({ action: 'seek', position: Number($('seek').value) });
});
$('volume').addEventListener('input', () => send({ action: 'volume', value: Number($('volume').value) }));
function sendRate() {
  rateRevision += 1;
  sendOwned({ action: 'rate', value: Number($('rate').value), preservesPitch: $('preserve-pitch').checked,
              revision: rateRevision });
}
$('rate').addEventListener('change', sendRate);
$('preserve-pitch').addEventListener('change', sendRate);
$('sleep').addEventListener('change', () => send({ action: 'sleep', minutes: Number($('sleep').value) }));

const stateNames = { paused: 'пауза', loading: 'загрузка…', playing: 'играет', ended: 'закончился', error: 'ошибка' };

function showPlayback(detail) {
  current.id = detail.id;
  current.state = detail.state;
  current.time = detail.time;
  current.duration = detail.duration;
  $('now-state').textContent = (stateNames[detail.state] || detail.state) +
      (detail.error ? ': ' + detail.error : '') + (detail.rate !== 1 ? ' · ' + detail.rate + '×' : '');
  const going = detail.state === 'playing' || detail.state === 'loading';
  $('play-pause').classList.toggle('playing', going);
  $('play-pause').title = going ? 'Пауза' : 'Играть';
  $('seek').max = String(Math.max(1, detail.duration));
  if (!seeking) {
    $('seek').value = String(detail.time);
    $('time').textContent = clock(detail.time);
  }
  $('duration').textContent = clock(detail.duration);
  $('sleep-state').textContent = detail.sleepDeadline > 0
      ? 'пауза в ' + new Date(detail.sleepDeadline).toLocaleTimeString('ru-RU', { hour: '2-digit', minute: '2-digit' })
      : '';
}

function showSelection(detail) {
  if (detail.index >= 0 && detail.index < queue.length) {
    queue[detail.index] = detail.track;  // the reference's resolved track
    current.index = detail.index;
  }
  $('now-title').textContent = detail.track.title;
  $('now-artist').textContent = detail.track.artist;
  $('queue-state').textContent = 'Очередь: ' + queue.length + ' треков, сейчас №' + (current.index + 1);
  drawTracks();
}

// ---- Effects ----------------------------------------------------------------

const bandIds = [0, 1, 2, 3, 4].map((i) => 'eq-band-' + i);
function effectsConfig() {
  return {
    enabled: $('eq-enabled').checked,
    gains: bandIds.map((id) => Number($(id).value)),
    preampDb: Number($('preamp').value),
    reverb: Number($('reverb').value),
    echo: Number($('echo').value),
    normalization: $('normalization').checked,
    pitch: Number($('pitch').value),
  };
}
function showOutputs() {
  for (const id of bandIds) $(id).nextElementSibling.textContent = $(id).value + ' дБ';
  $('preamp').nextElementSibling.textContent = $('preamp').value + ' дБ';
  $('reverb').nextElementSibling.textContent = Math.round($('reverb').value * 100) + '%';
  $('echo').nextElementSibling.textContent = Math.round($('echo').value * 100) + '%';
  $('pitch').nextElementSibling.textContent = Number($('pitch').value).toFixed(2) + '×';
}
function sendEffects() {
  showOutputs();
  effectsRevision += 1;
  sendOwned({ action: 'effects', revision: effectsRevision, config: effectsConfig() });
}
for (const id of [...bandIds, 'preamp', 'reverb', 'echo', 'pitch']) $(id).addEventListener('change', sendEffects);
for (const id of ['eq-enabled', 'normalization']) $(id).addEventListener('change', sendEffects);
for (const id of [...bandIds, 'preamp', 'reverb', 'echo', 'pitch']) $(id).addEventListener('input', showOutputs);

const effectsStates = { bypassed: 'выключены', pending: 'применяются…', applied: 'применены', unsupported: 'недоступны' };
function showEffects(status) {
  $('effects-state').textContent = effectsStates[status.state] || status.state;
  $('effects-state').dataset.state = status.state;
  $('effects-revision').textContent = status.revision + ' (применена ' + status.appliedRevision + ')';
  $('effects-revision').dataset.applied = String(status.appliedRevision);
  $('effects-format').textContent = status.sampleRate ? status.sampleRate + ' Гц, ' + status.channels + ' кан.' : '—';
  $('effects-peak').textContent = status.peakDb.toFixed(1) + ' дБ';
  $('effects-bands').textContent = status.activeBandMask.toString(2).padStart(5, '0');
  $('effects-bands').dataset.gains = status.config.gains.join(' ');
  $('effects-error').textContent = status.error || '';
}

// ---- Offline library, import, profile ---------------------------------------

function showLibrary(tracks) {
  const list = $('library');
  list.textContent = '';
  if (tracks.length === 0) list.append(element('li', 'muted', 'Загрузок пока нет'));
  for (const track of tracks) {
    const row = element('li');
    row.id = 'library-' + track.id;
    const remove = element('button', '', 'Удалить');
    remove.addEventListener('click', () => send({ action: 'removeDownload', id: track.id }));
    row.append(element('span', '', track.title + ' — ' + track.artist + (track.local ? ' (файл)' : '')), remove);
    list.append(row);
  }
}
function showDownload(detail) {
  if (detail.tracks) showLibrary(detail.tracks);
  const names = { loading: 'сохраняется…', ready: 'сохранён', error: 'ошибка', list: '' };
  const track = catalog.find((t) => t.id === detail.id || (detail.track && t.id === detail.previousId));
  const what = track ? '«' + track.title + '» ' : '';
  $('download-state').textContent = detail.state === 'list' ? '' :
      what + (names[detail.state] || detail.state) + (detail.error ? ': ' + detail.error : '');
}
$('import').addEventListener('click', () => send({ action: 'importAudio' }));
$('refresh-library').addEventListener('click', () => send({ action: 'downloads' }));

$('export-profile').addEventListener('click', () => {
  const now = new Date();
  const date = now.getFullYear() + '-' + String(now.getMonth() + 1).padStart(2, '0') + '-' +
      String(now.getDate()).padStart(2, '0');
  const profile = {
    format: 'harmonova-profile', version: 1, exportedAt: now.toISOString(),
    music: { queue: queue.map((t) => t.id) },
    wave: { effects: effectsConfig() },
    tools: { rate: Number($('rate').value), preservesPitch: $('preserve-pitch').checked },
  };
  sendOwned({ action: 'exportProfile', json: JSON.stringify(profile, null, 2),
              filename: 'Harmonova-profile-' + date + '.json', operationId: crypto.randomUUID() });
});

// ---- Account ----------------------------------------------------------------

function showSession() {
  fetch('/api/session', { credentials: 'same-origin' })
    .then((reply) => reply.json())
    .then((session) => {
      $('account-state').textContent = session.authenticated ? 'Вы вошли: ' + session.user.name : 'Не выполнен вход';
      $('account-state').dataset.authenticated = String(session.authenticated);
    })
    .catch(() => {});
}
function showAccount(detail) {
  const names = { ready: 'вход выполнен', cancelled: 'вход отменён', error: 'ошибка входа' };
  $('account-state').textContent = (names[detail.state] || detail.state) + (detail.error ? ': ' + detail.error : '');
  if (detail.state === 'ready') showSession();
}

// ---- Listening room ---------------------------------------------------------

// A room this page owns: it plays the catalog's pages in turn, and while it
// is open it, not the native player, decides what plays. The program hands
// every transport request to it as a room command, which it carries out and
// answers.
let room = null;
let roomTrack = 0;

function randomHex(bytes) {
  return Array.from(crypto.getRandomValues(new Uint8Array(bytes)), (b) => b.toString(16).padStart(2, '0')).join('');
}
function roomPosition() {
  const duration = catalog[roomTrack].duration;
  return room.playing ? Math.min(duration, room.position + (Date.now() - room.since) / 1000) : room.position;
}
function sendRoom() {
  const track = catalog[roomTrack];
  room.revision += 1;
  sendOwned({ action: 'roomOwner', roomId: room.id, documentId: room.document, epoch: room.epoch,
              revision: room.revision, active: room.active,
              playback: { url: track.url, title: track.title, artist: track.artist, cover: '',
                          duration: track.duration, position: roomPosition(), playing: room.playing },
              capabilities: { play: true, pause: true, next: true, previous: true, seek: true } });
  $('room-state').textContent = room.active
      ? 'Комната ' + room.id.slice(0, 8) + ': «' + track.title + '», ' + (room.playing ? 'играет' : 'пауза')
      : 'Комнаты нет';
  $('room-start').disabled = room.active;
  $('room-stop').disabled = !room.active;
  // While the room plays, the player bar shows the room.
  if (room.active) {
    $('now-title').textContent = track.title;
    $('now-artist').textContent = track.artist;
    $('now-state').textContent = 'в комнате: ' + (room.playing ? 'играет' : 'пауза');
  }
}
function moveRoom(change) {
  room.position = roomPosition();
  room.since = Date.now();
  change();
}
$('room-start').addEventListener('click', () => {
  room = { id: randomHex(16), document: crypto.randomUUID(), epoch: 1, revision: 0, active: true,
           playing: true, position: 0, since: Date.now() };
  roomTrack = 0;
  sendRoom();
  logLine($('room-log'), 'комната открыта');
});
$('room-stop').addEventListener('click', () => {
  if (!room) return;
  room.active = false;
  sendRoom();
  logLine($('room-log'), 'комната закрыта');
});

const roomCommands = {
  play: () => { room.playing = true; },
  pause: () => { room.playing = false; },
  next: () => { roomTrack = (roomTrack + 1) % catalog.length; room.position = 0; },
  previous: () => { roomTrack = (roomTrack + catalog.length - 1) % catalog.length; room.position = 0; },
  seek: (value) => { room.position = value; },
};
function roomCommand(detail) {
  if (!room || !room.active || detail.roomId !== room.id || detail.documentId !== room.document) return;
  const run = roomCommands[detail.command];
  const answer = { action: 'roomCommandResult', id: detail.id, roomId: room.id, documentId: room.document,
                   epoch: room.epoch, ok: Boolean(run) };
  if (run) moveRoom(() => run(detail.value));
  else answer.error = 'Комната не знает этой команды.';
  sendOwned(answer);
  logLine($('room-log'), detail.command + (detail.value !== undefined ? ' ' + clock(detail.value) : '') +
          (run ? ' → выполнено' : ' → отказ'));
  $('room-log').dataset.answered = String(Number($('room-log').dataset.answered || 0) + (run ? 1 : 0));
  if (run) sendRoom();
}
function roomResult(detail) {
  logLine($('room-log'), detail.command + ' → ' + (detail.error || detail.state));
}

// ---- Events from the program ---------------------------------------------

let lastSelected = '';
const handlers = {
  capabilities: () => {},
  playback: showPlayback,
  selection: showSelection,
  effects: showEffects,
  download: showDownload,
  'room-command': roomCommand,
  'room-command-result': roomResult,
  account: showAccount,
  profileExport: (detail) => {
    const names = { sharing: 'сохранение…', shared: 'профиль сохранён', cancelled: 'сохранение отменено', error: 'ошибка' };
    $('account-state').textContent = (names[detail.state] || detail.state) + (detail.error ? ': ' + detail.error : '');
  },
};
for (const [name, handle] of Object.entries(handlers)) {
  window.addEventListener('harmonova:' + name, (event) => {
    // Playback, selection and effects come with every tick of the position:
    // the log keeps the rest, and a selection only when the track changes.
    const quiet = name === 'playback' || name === 'effects' ||
        (name === 'selection' && event.detail.track && event.detail.track.id === lastSelected);
    if (name === 'selection' && event.detail.track) lastSelected = event.detail.track.id;
    if (!quiet) logLine($('events'), name + ' ' + JSON.stringify(event.detail));
    handle(event.detail);
  });
}

drawTracks();
showOutputs();
showSession();
// The handshake: this page's queue, which binds its client id to the player.
send(queueMessage(true));
sendOwned({ action: 'capabilities' });
send({ action: 'downloads' });
document.body.dataset.ready = 'true';
