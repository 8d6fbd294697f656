// The titlefx designer page: controls built from the settings table, a preview drawn by the
// bundle on the server, a timeline with the effect's fade in, hold and fade out, play, render.
//
// Previews: one request at a time, and always for the latest settings and frame; a change made
// while a frame is on its way is drawn as soon as that frame is in. Frames come as RGBA pixels
// in runs (a title frame is mostly one colour), unpacked here and put straight on the canvas:
// few bytes to carry into the page, no image to encode on the server nor to decode here.
'use strict';

(() => {
  const $ = (id) => document.getElementById(id);
  const token = (() => {
    const m = /(?:^#|&)token=([0-9a-f]+)/.exec(location.hash);
    if (m) {
      sessionStorage.setItem('titlefx-token', m[1]);
      history.replaceState(null, '', location.pathname);  // keep the token out of sight
    }
    return sessionStorage.getItem('titlefx-token') || '';
  })();

  let table = null;       // the settings table as the server describes it
  let state = {};         // the project: the settings as a project file holds them
  let info = null;        // the effect's length and segments for the current settings
  let frame = 0;
  let version = 0;        // bumps with every change of the settings
  let infoVersion = -1;
  // Read by the browser test: input-to-picture times, when pictures were drawn, the project.
  const stats = { latencies: [], drawn: [], errors: 0, project: () => state, idle: () => !busy && !wanted && drawing === 0 };
  window.titlefxStats = stats;

  function showMessage(text, isError) {
    const m = $('message');
    m.textContent = text;
    m.className = isError ? 'error' : '';
  }

  async function api(path, body, asBytes) {
    const options = { headers: { 'X-Titlefx-Token': token } };
    if (body !== undefined) {
      options.method = 'POST';
      options.headers['Content-Type'] = 'application/json';
      options.body = JSON.stringify(body);
    }
    const response = await fetch(path, options);
    if (!response.ok) {
      let message = response.status + ' ' + response.statusText;
      try { message = (await response.json()).error || message; } catch (e) { /* not JSON */ }
      const error = new Error(message);
      error.status = response.status;
      throw error;
    }
    return asBytes ? response : response.json();
  }

  // ---- Preview: one request in flight, always the newest settings and frame.
  let busy = false;
  let wanted = false;
  let drawing = 0;  // pictures put on the canvas and not yet painted
  let inputSeq = 0;
  let pendingInputs = [];  // input events not yet answered by a picture: [sequence, time]
  const canvas = $('preview');
  const context = canvas.getContext('2d');

  // The server's runs (png_encoder.h) back to RGBA bytes: 32-bit words, each a header and then
  // pixels; a header with its top bit set counts pixels as they are, any other one pixel repeated.
  function unpackRuns(buffer, pixels) {
    const words = new Uint32Array(buffer);  // little-endian, as every browser's typed arrays are
    const out = new Uint32Array(pixels);
    let i = 0;
    let o = 0;
    while (i < words.length && o < pixels) {
      const head = words[i++];
      if (head & 0x80000000) {
        const n = Math.min(head & 0x7fffffff, pixels - o, words.length - i);
        out.set(words.subarray(i, i + n), o);
        i += n;
        o += n;
      } else {
        const n = Math.min(head, pixels - o);
        out.fill(words[i++], o, o + n);
        o += n;
      }
    }
    if (o !== pixels) throw new Error('the frame arrived incomplete');
    return new Uint8ClampedArray(out.buffer);
  }

  function requestPreview(stamp) {
    if (stamp) pendingInputs.push([++inputSeq, performance.now()]);
    wanted = true;
    if (!busy) pump();
  }

  async function pump() {
    busy = true;
    while (wanted) {
      wanted = false;
      const askedVersion = version;
      const askedSeq = inputSeq;
      const askedFrame = frame;
      const settings = state;
      try {
        // The effect's length and the picture are asked for at once; a picture past the end of
        // an effect that just became shorter is asked for again at its last frame.
        const infoAnswer = infoVersion !== askedVersion ? api('/api/info', settings) : null;
        const shown = info ? Math.min(askedFrame, info.frames - 1) : askedFrame;
        const previewAnswer = api('/api/preview?format=rle&frame=' + shown, settings, true);
        previewAnswer.catch(() => {});  // looked at below, after the length
        if (infoAnswer) {
          info = await infoAnswer;
          infoVersion = askedVersion;
          showTimeline();
          if (frame >= info.frames) {
            frame = info.frames - 1;
            showFrame();
            if (shown > frame) {
              wanted = true;
              continue;
            }
          }
        }
        const response = await previewAnswer;
        const width = Number(response.headers.get('X-Frame-Width'));
        const height = Number(response.headers.get('X-Frame-Height'));
        const bytes = unpackRuns(await response.arrayBuffer(), width * height);
        if (canvas.width !== width || canvas.height !== height) {
          canvas.width = width;
          canvas.height = height;
        }
        context.putImageData(new ImageData(bytes, width, height), 0, 0);
        canvas.dataset.version = String(askedVersion);
        canvas.dataset.frame = String(shown);
        // The picture is on screen at the next frame the browser paints; the next request need
        // not wait for that.
        const answered = pendingInputs.filter(([seq]) => seq <= askedSeq);
        pendingInputs = pendingInputs.filter(([seq]) => seq > askedSeq);
        drawing++;
        requestAnimationFrame(() => {
          const now = performance.now();
          stats.drawn.push(now);
          for (const [, t] of answered) stats.latencies.push(now - t);
          drawing--;
        });
        if (!wanted) showMessage('');
      } catch (error) {
        stats.errors++;
        pendingInputs = [];
        showMessage(error.message, true);
        if (error.status === 503) wanted = true;  // busy: try again
      }
    }
    busy = false;
  }

  // ---- Timeline.
  function showTimeline() {
    const scrub = $('scrub');
    scrub.max = String(Math.max(0, info.frames - 1));
    const bar = $('segments');
    bar.replaceChildren();
    for (const s of info.segments) {
      for (const [cls, length] of [['fade-in', s.fadeIn], ['hold', s.hold], ['fade-out', s.fadeOut]]) {
        if (length <= 0) continue;
        const part = document.createElement('div');
        part.className = cls;
        part.style.flexGrow = String(length);
        part.title = cls.replace('-', ' ') + ': ' + length + ' frames';
        bar.appendChild(part);
      }
    }
    showFrame();
  }

  function showFrame() {
    $('scrub').value = String(frame);
    const fps = info ? info.fpsValue : 30;
    $('frame-label').textContent = 'frame ' + frame + (info ? ' of ' + info.frames : '') + ' · ' + (frame / fps).toFixed(2) + ' s';
  }

  $('scrub').addEventListener('input', () => {
    frame = Number($('scrub').value);
    showFrame();
    requestPreview(true);
  });

  let playing = false;
  $('play').addEventListener('click', () => {
    playing = !playing;
    $('play').textContent = playing ? 'Pause' : 'Play';
    if (!playing) return;
    if (info && frame >= info.frames - 1) frame = 0;
    const startFrame = frame;
    const started = performance.now();
    const step = (now) => {
      if (!playing || !info) return;
      const next = startFrame + Math.floor((now - started) * info.fpsValue / 1000);
      if (next >= info.frames) {
        playing = false;
        $('play').textContent = 'Play';
        return;
      }
      if (next !== frame) {
        frame = next;
        showFrame();
        requestPreview(false);
      }
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  });

  // ---- Settings.
  function changed(refreshStyles) {
    version++;
    requestPreview(true);
    if (refreshStyles) scheduleStyles();
  }

  function setValue(key, value) {
    if (value === undefined || value === '') delete state[key];
    else state[key] = value;
  }

  let stylesTimer = 0;
  function scheduleStyles() {
    clearTimeout(stylesTimer);
    stylesTimer = setTimeout(drawStyles, 250);
  }

  // The eight styles as the bundle draws them with the current texts.
  async function drawStyles() {
    const settings = Object.assign({}, state);
    for (const button of $('styles').children) {
      const n = Number(button.dataset.style);
      try {
        const response = await api('/api/style?style=' + n, settings, true);
        const url = URL.createObjectURL(await response.blob());
        const img = button.querySelector('img');
        if (img.src) URL.revokeObjectURL(img.src);
        img.src = url;
      } catch (error) { /* the preview reports what is wrong with the settings */ }
    }
  }

  function buildStyles() {
    const box = $('styles');
    box.replaceChildren();
    for (const s of table.styles) {
      const button = document.createElement('button');
      button.type = 'button';
      button.dataset.style = String(s.number);
      button.title = s.number + ': ' + s.name + ' — ' + s.description;
      button.setAttribute('role', 'radio');
      button.setAttribute('aria-checked', String((state.style || 2) === s.number));
      button.innerHTML = '<img alt=""><span></span>';
      button.querySelector('span').textContent = String(s.number);
      button.querySelector('img').alt = s.name;
      button.addEventListener('click', () => {
        state.style = s.number;
        for (const b of box.children) b.setAttribute('aria-checked', String(b === button));
        changed(false);
      });
      box.appendChild(button);
    }
  }

  function buildPairs() {
    const box = $('pairs');
    box.replaceChildren();
    if (!Array.isArray(state.pairs) || state.pairs.length === 0) state.pairs = [['Title', 'Subtitle']];
    state.pairs.forEach((pair, i) => {
      const row = document.createElement('div');
      row.className = 'pair';
      for (const side of [0, 1]) {
        const input = document.createElement('input');
        input.type = 'text';
        input.value = pair[side];
        input.placeholder = side === 0 ? 'title' : 'subtitle';
        input.className = side === 0 ? 'title' : 'subtitle';
        input.setAttribute('aria-label', (side === 0 ? 'Title ' : 'Subtitle ') + (i + 1));
        input.addEventListener('input', () => {
          state.pairs[i][side] = input.value;
          changed(true);
        });
        row.appendChild(input);
      }
      const remove = document.createElement('button');
      remove.type = 'button';
      remove.textContent = '−';
      remove.title = 'remove this pair';
      remove.disabled = state.pairs.length === 1;
      remove.addEventListener('click', () => {
        state.pairs.splice(i, 1);
        buildPairs();
        changed(true);
      });
      row.appendChild(remove);
      box.appendChild(row);
    });
    const add = document.createElement('button');
    add.type = 'button';
    add.className = 'add';
    add.textContent = 'Add a pair';
    add.disabled = state.pairs.length >= table.limits.pairs;
    add.addEventListener('click', () => {
      state.pairs.push(['Title', 'Subtitle']);
      buildPairs();
      changed(true);
    });
    box.appendChild(add);
  }

  // One control for each setting of the table; the texts and the style have their own above.
  function buildControls(fonts) {
    const form = $('controls');
    form.replaceChildren();
    for (const def of table.settings) {
      if (['style', 'title', 'subtitle', 'pairs'].includes(def.key)) continue;
      const row = document.createElement('div');
      row.className = 'row';
      row.title = def.description;
      const label = document.createElement('label');
      label.textContent = def.key;
      label.htmlFor = 'setting-' + def.key;
      const shown = document.createElement('output');
      let control;
      if (def.kind === 'float') {
        control = document.createElement('input');
        control.type = 'range';
        control.min = String(def.min);
        control.max = String(def.max);
        control.step = '0.01';
        control.value = String(state[def.key] ?? def.default ?? def.min);
        shown.textContent = Number(control.value).toFixed(2);
        control.addEventListener('input', () => {
          shown.textContent = Number(control.value).toFixed(2);
          state[def.key] = Number(control.value);
          changed(false);
        });
      } else if (def.kind === 'flag') {
        control = document.createElement('input');
        control.type = 'checkbox';
        control.checked = Boolean(state[def.key]);
        control.addEventListener('change', () => {
          state[def.key] = control.checked;
          changed(true);
        });
      } else if (def.kind === 'color') {
        control = document.createElement('input');
        control.type = 'color';
        const fallback = /#[0-9A-Fa-f]{6}/.exec(def.default || '');
        control.value = (state[def.key] || (fallback ? fallback[0] : '#000000')).toLowerCase();
        control.addEventListener('input', () => {
          state[def.key] = control.value.toUpperCase();
          changed(true);
        });
      } else if (def.key === 'font') {
        control = document.createElement('select');
        const byNumber = document.createElement('option');
        byNumber.value = '';
        byNumber.textContent = '(by number: font-id)';
        control.appendChild(byNumber);
        // A family from a project that fontconfig does not list stays choosable (the bundle falls
        // back to the default face and the preview shows it).
        const families = state.font && !fonts.includes(state.font) ? [state.font, ...fonts] : fonts;
        for (const family of families) {
          const option = document.createElement('option');
          option.value = family;
          option.textContent = family;
          control.appendChild(option);
        }
        control.value = state.font || '';
        control.addEventListener('change', () => {
          setValue('font', control.value);
          if (control.value) delete state['font-id'];
          else state['font-id'] = state['font-id'] ?? 0;
          changed(true);
        });
      } else {
        control = document.createElement('input');
        control.type = def.kind === 'int' ? 'number' : 'text';
        control.spellcheck = false;
        if (def.kind === 'int') {
          control.min = String(def.min);
          control.max = String(def.max);
          control.step = '1';
        }
        control.value = state[def.key] !== undefined ? String(state[def.key]) : '';
        control.placeholder = def.default || '';
        control.addEventListener('change', () => {
          const text = control.value.trim();
          if (text === '') delete state[def.key];
          else if (def.kind === 'int') state[def.key] = Number(text);
          else state[def.key] = text;
          if (def.key === 'font-id' && text !== '') delete state.font;
          if (def.key === 'at-frame' && text !== '') delete state.at;
          if (def.key === 'at' && text !== '') delete state['at-frame'];
          changed(def.key === 'size');
        });
      }
      control.id = 'setting-' + def.key;
      control.dataset.key = def.key;
      row.append(label, control, shown);
      form.appendChild(row);
    }
  }

  function buildAll(fonts) {
    buildStyles();
    buildPairs();
    buildControls(fonts);
  }

  // ---- Render.
  $('render').addEventListener('click', async () => {
    $('download').hidden = true;
    try {
      await api('/api/render', { settings: state, output: $('output').value.trim() });
    } catch (error) {
      showMessage(error.message, true);
      return;
    }
    $('render').disabled = true;
    $('cancel').disabled = false;
    showMessage('rendering…');
    for (;;) {
      await new Promise((resolve) => setTimeout(resolve, 200));
      let progress;
      try { progress = await api('/api/render'); } catch (error) { showMessage(error.message, true); break; }
      $('progress').max = Math.max(1, progress.total);
      $('progress').value = progress.done;
      if (progress.state === 'running') continue;
      if (progress.state === 'done') {
        const link = $('download');
        link.href = '/api/file?path=' + encodeURIComponent(progress.output);
        link.download = progress.output.split('/').pop();
        link.textContent = 'Download ' + progress.output;
        link.hidden = false;
        showMessage('wrote ' + progress.output + ' (' + progress.done + ' frames)');
      } else {
        showMessage(progress.state === 'cancelled' ? 'render cancelled' : progress.error, progress.state !== 'cancelled');
      }
      break;
    }
    $('render').disabled = false;
    $('cancel').disabled = true;
  });
  $('cancel').addEventListener('click', () => api('/api/render/cancel', {}).catch(() => {}));

  // ---- Project files: the same keys as --project, read by the server as a project file is.
  $('save-project').addEventListener('click', async () => {
    try {
      const project = await api('/api/project', state);
      const blob = new Blob([JSON.stringify(project, null, 2) + '\n'], { type: 'application/json' });
      const link = document.createElement('a');
      link.href = URL.createObjectURL(blob);
      link.download = 'title.json';
      link.click();
      setTimeout(() => URL.revokeObjectURL(link.href), 1000);
    } catch (error) {
      showMessage(error.message, true);
    }
  });
  $('load-project').addEventListener('change', async () => {
    const file = $('load-project').files[0];
    if (!file) return;
    let project;
    try {
      project = JSON.parse(await file.text());
    } catch (error) {
      showMessage(file.name + ': not valid JSON', true);
      return;
    }
    try {
      state = await api('/api/project', project);
      buildAll(fontFamilies);
      changed(true);
      showMessage('opened ' + file.name);
    } catch (error) {
      showMessage(file.name + ': ' + error.message, true);
    }
  });

  // ---- A clip from this computer: uploaded under the server's root folder, then named as the
  // settings' input. A name already taken there gets a number.
  $('load-clip').addEventListener('change', async () => {
    const file = $('load-clip').files[0];
    if (!file) return;
    const dot = file.name.lastIndexOf('.');
    const stem = dot > 0 ? file.name.slice(0, dot) : file.name;
    const extension = dot > 0 ? file.name.slice(dot) : '';
    showMessage('uploading ' + file.name + '…');
    for (let n = 1; n <= 50; n++) {
      const name = n === 1 ? file.name : stem + '-' + n + extension;
      const response = await fetch('/api/upload?name=' + encodeURIComponent(name),
        { method: 'POST', headers: { 'X-Titlefx-Token': token }, body: file });
      if (response.status === 409) continue;
      const answer = await response.json().catch(() => ({ error: response.statusText }));
      if (!response.ok) {
        showMessage(file.name + ': ' + answer.error, true);
        return;
      }
      state.input = answer.path;
      buildControls(fontFamilies);
      changed(true);
      showMessage('opened ' + answer.path);
      return;
    }
    showMessage(file.name + ': too many files of that name in the root folder', true);
  });

  // ---- Start.
  let fontFamilies = [];
  async function start() {
    try {
      await api('/api/session', {});  // the cookie that lets the download link through
      table = await api('/api/table');
      fontFamilies = (await api('/api/fonts')).families;
    } catch (error) {
      showMessage(error.status === 403 ? 'open the address titlefx serve printed (with its #token=)' : error.message, true);
      return;
    }
    state = JSON.parse(JSON.stringify(table.project));
    buildAll(fontFamilies);
    document.body.dataset.ready = 'true';
    changed(true);
  }
  start();
})();
