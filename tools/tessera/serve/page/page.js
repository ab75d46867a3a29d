// The page of tessera serve: every action is one request to the API, whose
// answer is what `tessera --json` prints; long ones stream their progress.
'use strict';

const token = new URLSearchParams(location.search).get('token') || '';
const $ = (id) => document.getElementById(id);

function say(id, text, ok) {
  const el = $(id);
  el.textContent = text;
  el.className = ok === undefined ? '' : ok ? 'ok' : 'failed';
}

function showAnswer(answer) {
  $('answer').textContent = JSON.stringify(answer, null, 2);
}

// What an answer says in one line: "push: ok" or the error's message.
function summary(answer) {
  if (!answer) return 'no answer';
  if (answer.error) return answer.command + ': ' + answer.message;
  return answer.command + ': ' + answer.meaning + ' (' + answer.result + ', ' + answer.hex + ')';
}
const succeeded = (answer) => answer && !answer.error && answer.result >= 0;

function humanBytes(n) {
  const units = ['B', 'KiB', 'MiB', 'GiB'];
  let i = 0;
  while (n >= 1024 && i < units.length - 1) { n /= 1024; i++; }
  return (i ? n.toFixed(1) : n) + ' ' + units[i];
}

// One request, its answer streamed as JSON lines: events to onEvent, the
// last line (the answer) returned. `body` is sent as it is (a File) or as JSON.
function request(path, body, onEvent, control) {
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open('POST', '/api/' + path);
    xhr.setRequestHeader('X-Tessera-Token', token);
    xhr.setRequestHeader('Accept', 'application/x-ndjson');
    let seen = 0, last = null;
    const take = (all) => {
      const text = xhr.responseText;
      let end;
      while ((end = text.indexOf('\n', seen)) >= 0) {
        const line = text.slice(seen, end);
        seen = end + 1;
        if (!line) continue;
        const o = JSON.parse(line);
        if (o.event) onEvent && onEvent(o); else last = o;
      }
      if (all && seen < text.length) last = JSON.parse(text.slice(seen));
    };
    xhr.onprogress = () => take(false);
    xhr.onload = () => {
      take(true);
      resolve(last);
    };
    xhr.onerror = () => reject(new Error('tessera serve did not answer (has it stopped?)'));
    xhr.onabort = () => reject(new Error('cancelled'));
    if (control) {
      control.xhr = xhr;
      if (control.onUpload) xhr.upload.onprogress = (e) => control.onUpload(e.loaded, e.total);
    }
    if (body instanceof Blob) {
      xhr.setRequestHeader('Content-Type', 'application/octet-stream');
      xhr.send(body);
    } else {
      xhr.setRequestHeader('Content-Type', 'application/json');
      xhr.send(JSON.stringify(body || {}));
    }
  });
}

// Runs one action: the answer is shown, and its line said in `stateId`.
async function act(path, body, stateId, onEvent, control) {
  try {
    const answer = await request(path, body, (e) => {
      if (e.event === 'waiting') say(stateId, e.message);
      if (onEvent) onEvent(e);
    }, control);
    if (answer) showAnswer(answer);
    say(stateId, summary(answer), succeeded(answer));
    $('server-state').textContent = 'Connected to tessera serve.';
    return answer;
  } catch (err) {
    say(stateId, err.message, false);
    return null;
  }
}

// Camera: the model, and where it is, or what to do when there is none.
async function lookForCamera() {
  const list = await act('list', {}, 'server-state');
  const model = await act('model', {}, 'server-state');
  const camera = list && list.cameras && list.cameras.find((c) => c.in_use || c.emulated) ||
                 (list && list.cameras && list.cameras[0]);
  if (succeeded(model)) {
    $('camera-model').textContent = model.meaning;
    $('camera-product').textContent = camera && camera.vid ? camera.vid + ':' + camera.pid : (camera && camera.emulated ? 'emulated camera, model ' + camera.model : '–');
    // Linux names the video node, Windows the device path.
    $('camera-device').textContent =
        camera ? (camera.emulated ? 'emulated by tessera' : camera.node || camera.path || '–') : '–';
    $('camera-facts').hidden = false;
    $('no-camera').hidden = true;
    $('server-state').textContent = 'Connected to tessera serve; camera found.';
  } else {
    $('camera-facts').hidden = true;
    $('no-camera').hidden = false;
    let fix = 'Plug the camera into a USB port, then press the button below. To try this page without one, run tessera serve --emulate.';
    if (list && list.cameras && list.cameras.length)
      fix = list.cameras.map((c) => c.vid + ':' + c.pid + ': ' + c.status).join('; ');
    $('no-camera-fix').textContent = fix;
    $('server-state').textContent = 'Connected to tessera serve; no camera connected.';
  }
}

// Status: polled once a second, one request at a time.
async function readStatus() {
  const source = $('status-source').value;
  const answer = await request(source, {}, null).catch(() => null);
  if (!answer) { say('status-meaning', 'tessera serve did not answer', false); return; }
  if (answer.error) { say('status-meaning', answer.message, false); return; }
  $('status-camera').textContent = answer.camera_status === undefined ? '–' : answer.camera_status;
  $('status-result').textContent = answer.update_result === undefined ? '–' : answer.update_result;
  const percent = answer.percent === undefined ? 0 : Math.max(0, Math.min(100, answer.percent));
  $('status-bar').value = percent;
  $('status-percent').textContent = answer.percent === undefined ? '–' : answer.percent + ' %';
  say('status-meaning', answer.meaning + ' (' + answer.hex + ')', succeeded(answer));
}
async function pollStatus() {
  if ($('status-poll').checked && !document.hidden) await readStatus();
  setTimeout(pollStatus, 1000);
}

// A transfer's progress line: bar, percent, rate and time left.
function showProgress(prefix, e) {
  $(prefix + '-bar').value = e.percent;
  $(prefix + '-percent').textContent = e.percent + ' %';
  $(prefix + '-figures').textContent = humanBytes(e.bytes) + ' of ' + humanBytes(e.total) + ', ' +
      humanBytes(e.bytes_per_second) + '/s, ' + e.seconds_left + ' s left';
}

// Push: choose or drop a file, watch its progress, cancel while it uploads
// or waits for the camera.
let pushFile = null, pushControl = null;
function choose(file) {
  pushFile = file || null;
  $('push-start').disabled = !pushFile;
  say('push-state', pushFile ? pushFile.name + ', ' + humanBytes(pushFile.size) + ', ready to push' : '');
}
async function push() {
  if (!pushFile) return;
  $('push-start').disabled = true;
  $('push-cancel').disabled = false;
  $('push-bar').value = 0;
  $('push-percent').textContent = '0 %';
  pushControl = {onUpload: (done, total) => say('push-state', 'uploading to tessera serve: ' + Math.floor(100 * done / (total || 1)) + ' %')};
  await act('push', pushFile, 'push-state', (e) => {
    if (e.event === 'progress') {
      showProgress('push', e);
      $('push-cancel').disabled = true;  // the camera's part cannot be stopped half-way
    }
  }, pushControl);
  pushControl = null;
  $('push-cancel').disabled = true;
  $('push-start').disabled = !pushFile;
}

async function pull() {
  const kind = $('pull-kind').value;
  const body = {kind};
  if (kind === 'arb') body.name = $('pull-name').value;
  $('pull-start').disabled = true;
  $('pull-bar').value = 0;
  $('pull-percent').textContent = '0 %';
  let url = null;
  await act('pull', body, 'pull-state', (e) => {
    if (e.event === 'progress') showProgress('pull', e);
    if (e.event === 'download') url = e.url;
  });
  if (url) {
    const a = document.createElement('a');
    a.href = url + '?token=' + encodeURIComponent(token);
    a.download = '';
    document.body.appendChild(a);
    a.click();
    a.remove();
  }
  $('pull-start').disabled = false;
}

// A confirmation the keyboard can answer: Enter on "Go ahead", Escape to cancel.
function confirmFirst(text) {
  return new Promise((resolve) => {
    const d = $('confirm');
    $('confirm-text').textContent = text;
    d.returnValue = '';
    d.onclose = () => resolve(d.returnValue === 'yes');
    d.showModal();
    $('confirm-no').focus();
  });
}

function setUp() {
  $('camera-refresh').addEventListener('click', lookForCamera);
  $('status-source').addEventListener('change', readStatus);

  $('push-file').addEventListener('change', () => choose($('push-file').files[0]));
  const drop = $('drop');
  drop.addEventListener('dragover', (e) => { e.preventDefault(); drop.classList.add('over'); });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', (e) => {
    e.preventDefault();
    drop.classList.remove('over');
    if (e.dataTransfer.files.length) choose(e.dataTransfer.files[0]);
  });
  $('push-start').addEventListener('click', push);
  $('push-cancel').addEventListener('click', () => { if (pushControl && pushControl.xhr) pushControl.xhr.abort(); });

  $('pull-kind').addEventListener('change', () => { $('pull-name').disabled = $('pull-kind').value !== 'arb'; });
  $('pull-start').addEventListener('click', pull);

  $('time-now').addEventListener('click', () => act('time', {}, 'time-state'));
  $('time-set').addEventListener('click', () => {
    let t = $('time-text').value;
    if (!t) { say('time-state', 'choose a time first', false); return; }
    if (t.length === 16) t += ':00';  // no seconds given
    act('time', {text: t}, 'time-state');
  });

  // Pass codes go in the request's body only, and the fields are emptied at once.
  $('verify-form').addEventListener('submit', (e) => {
    e.preventDefault();
    const code = $('verify-code').value;
    $('verify-code').value = '';
    act('passcode/verify', {code}, 'code-state');
  });
  $('set-form').addEventListener('submit', (e) => {
    e.preventDefault();
    const code = $('set-code').value, again = $('set-again').value;
    $('set-code').value = '';
    $('set-again').value = '';
    if (code !== again) { say('code-state', 'the two entries differ; the pass code is unchanged', false); return; }
    act('passcode/set', {code, again}, 'code-state');
  });

  for (const b of document.querySelectorAll('button[data-command]')) {
    b.addEventListener('click', async () => {
      if (b.dataset.confirm && !(await confirmFirst(b.dataset.confirm))) {
        say('system-state', b.dataset.command + ': not sent');
        return;
      }
      act(b.dataset.command, {}, 'system-state');
    });
  }
  lookForCamera();
  pollStatus();
}

setUp();
