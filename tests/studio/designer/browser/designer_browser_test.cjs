// The designer's page in a real browser: Debian's chromium, headless, driven by puppeteer-core.
// Starts its own `titlefx serve` on a free port, types a title, moves a slider, picks a style,
// scrubs, checks the preview's pixels against `titlefx render --frame N`, measures the
// input-to-picture latency and the scrub rate (printed, not asserted: the machine is shared),
// renders and downloads a file, takes the README's screenshots, and stops the server with Ctrl-C.
//
// Environment: TITLEFX_COMMAND (the titlefx program), TITLEFX_NODE_MODULES (where npm put
// puppeteer-core), TITLEFX_CHROMIUM (default /usr/bin/chromium), TITLEFX_SCREENSHOTS (a folder,
// or unset for none), TITLEFX_FIGURES (a file for the measurements). Exit status 77: skipped,
// with the reason printed.
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn, execFileSync } = require('child_process');

const SKIP = 77;
const command = process.env.TITLEFX_COMMAND;
const modules = process.env.TITLEFX_NODE_MODULES;
const chromium = process.env.TITLEFX_CHROMIUM || '/usr/bin/chromium';
const shots = process.env.TITLEFX_SCREENSHOTS || '';

function skip(why) {
  console.log('SKIPPED: ' + why);
  process.exit(SKIP);
}
if (!command || !fs.existsSync(command)) skip('TITLEFX_COMMAND names no titlefx program');
if (!fs.existsSync(chromium)) skip(chromium + ' is not installed (make deps installs Debian\'s chromium)');
let puppeteer;
try {
  puppeteer = require(path.join(modules || '', 'puppeteer-core'));
} catch (error) {
  skip('puppeteer-core is not installed in ' + modules + ' (make deps installs it)');
}

const failures = [];
const figures = [];  // the measurements, also written to TITLEFX_FIGURES when it is set
function check(ok, what) {
  if (!ok) failures.push(what);
  console.log((ok ? 'ok   ' : 'FAIL ') + what);
}

function percentile(values, p) {
  if (values.length === 0) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function main() {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'titlefx_browser_'));
  const root = path.join(work, 'root');
  fs.mkdirSync(root);

  // The server, on a port of its own choosing; the first line it prints is the address.
  const server = spawn(command, ['serve', '--port', '0', '--root', root], { stdio: ['ignore', 'pipe', 'pipe'] });
  let serverErr = '';
  server.stderr.on('data', (d) => { serverErr += d; });
  const address = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('titlefx serve printed no address: ' + serverErr)), 20000);
    server.stdout.on('data', (d) => {
      out += d;
      const line = out.split('\n')[0];
      if (out.includes('\n')) { clearTimeout(timer); resolve(line.trim()); }
    });
    server.on('exit', (code) => reject(new Error('titlefx serve exited with ' + code + ': ' + serverErr)));
  });
  check(/^http:\/\/127\.0\.0\.1:\d+\/#token=[0-9a-f]{64}$/.test(address), 'serve prints a loopback address with a token');
  const serverExit = new Promise((resolve) => server.on('exit', (code, signal) => resolve({ code, signal })));

  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--force-color-profile=srgb', '--user-data-dir=' + path.join(work, 'profile')];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: chromium, headless: true, args, userDataDir: path.join(work, 'profile') });
  let page;
  try {
    page = await browser.newPage();
    page.on('pageerror', (error) => failures.push('page error: ' + error.message));
    await page.setViewport({ width: 1500, height: 960 });
    await page.goto(address, { waitUntil: 'load' });
    await page.waitForSelector('body[data-ready="true"]', { timeout: 20000 });
    const idle = async () => {
      await page.waitForFunction(() => window.titlefxStats.idle() && window.titlefxStats.drawn.length > 0, { timeout: 20000 });
    };
    await idle();
    check(!page.url().includes('token'), 'the page drops the token from the address bar');

    // A frame size for the 50 ms goal.
    const setSize = async (size) => {
      await page.$eval('#setting-size', (el, value) => {
        el.value = value;
        el.dispatchEvent(new Event('change'));
      }, size);
      await idle();
    };
    await setSize('1280x720');
    const controls = await page.$$eval('#controls [data-key]', (els) => els.map((e) => e.dataset.key));
    check(controls.includes('speed') && controls.includes('font') && controls.includes('color') &&
          controls.includes('tv-safe') && controls.includes('fps'), 'a control for each setting: ' + controls.join(' '));

    // Type a title.
    await page.evaluate(() => { window.titlefxStats.latencies.length = 0; });
    const title = await page.$('.pair input.title');
    await title.click({ clickCount: 3 });
    await page.keyboard.press('Backspace');
    await page.keyboard.type('Hello from chromium', { delay: 40 });
    await idle();
    // Move a slider, a step at a time.
    await page.focus('#setting-font-size');
    for (let i = 0; i < 15; i++) {
      await page.keyboard.press('ArrowRight');
      await sleep(40);
    }
    await idle();
    // Pick a style.
    await page.click('#styles button[data-style="6"]');
    await idle();
    const latencies = await page.evaluate(() => window.titlefxStats.latencies.slice());
    const p95 = percentile(latencies, 95);
    figures.push(`latency at 1280x720: p95 ${p95.toFixed(1)} ms, median ${percentile(latencies, 50).toFixed(1)} ms over ${latencies.length} inputs (goal 50 ms)`);
    console.log(figures[figures.length - 1]);
    check(latencies.length >= 20, 'inputs were answered with pictures');
    const project = await page.evaluate(() => window.titlefxStats.project());
    check(project.style === 6 && project.pairs[0][0] === 'Hello from chromium' && project['font-size'] > 0.6,
      'the page holds what was typed, moved and picked: ' + JSON.stringify({ style: project.style, pairs: project.pairs, fontSize: project['font-size'] }));
    // The style pictures are drawn.
    await page.waitForFunction(() => [...document.querySelectorAll('#styles img')].every((i) => i.complete && i.naturalWidth > 0), { timeout: 20000 });

    // Scrub to a frame and compare the picture with the command's.
    const compareFrame = async (n) => {
      await page.$eval('#scrub', (el, value) => {
        el.value = String(value);
        el.dispatchEvent(new Event('input'));
      }, n);
      await page.waitForFunction((v) => document.getElementById('preview').dataset.frame === String(v) && window.titlefxStats.idle(), { timeout: 20000 }, n);
      const settings = await page.evaluate(() => window.titlefxStats.project());
      const projectPath = path.join(work, 'project.json');
      fs.writeFileSync(projectPath, JSON.stringify(settings));
      const still = path.join(work, 'frame' + n + '.png');
      execFileSync(command, ['render', '-q', '--project', projectPath, '--frame', String(n), '-o', still]);
      const png = fs.readFileSync(still).toString('base64');
      return page.evaluate(async (data) => {
        const img = new Image();
        img.src = 'data:image/png;base64,' + data;
        await img.decode();
        const preview = document.getElementById('preview');
        const a = preview.getContext('2d').getImageData(0, 0, preview.width, preview.height).data;
        const other = document.createElement('canvas');
        other.width = img.naturalWidth;
        other.height = img.naturalHeight;
        const context = other.getContext('2d');
        context.drawImage(img, 0, 0);
        const b = context.getImageData(0, 0, other.width, other.height).data;
        if (a.length !== b.length) return { size: false, differing: -1, lit: 0 };
        let differing = 0, lit = 0;
        for (let i = 0; i < a.length; i += 4) {
          if (a[i] !== b[i] || a[i + 1] !== b[i + 1] || a[i + 2] !== b[i + 2]) differing++;
          if (a[i] > 128) lit++;
        }
        return { size: true, differing, lit };
      }, png);
    };
    for (const n of [40, 75, 120]) {
      const result = await compareFrame(n);
      check(result.size && result.differing === 0 && result.lit > 0,
        `frame ${n}: the preview equals titlefx render --frame ${n} (${result.differing} pixels differ, ${result.lit} lit)`);
    }
    if (shots) {
      fs.mkdirSync(shots, { recursive: true });
      await page.screenshot({ path: path.join(shots, 'designer.png') });
    }

    // Scrub at 960x540: inputs at 120 a second for two seconds; count the pictures drawn.
    await setSize('960x540');
    const scrub = await page.evaluate(async () => {
      const stats = window.titlefxStats;
      const scrubber = document.getElementById('scrub');
      const max = Number(scrubber.max);
      const before = stats.drawn.length;
      const started = performance.now();
      let i = 0;
      while (performance.now() - started < 2000) {
        scrubber.value = String((i * 3) % (max + 1));
        scrubber.dispatchEvent(new Event('input'));
        i++;
        await new Promise((resolve) => setTimeout(resolve, 8));
      }
      const seconds = (performance.now() - started) / 1000;
      return { fps: (stats.drawn.length - before) / seconds, inputs: i };
    });
    figures.push(`scrub at 960x540: ${scrub.fps.toFixed(1)} pictures a second for ${scrub.inputs} inputs over 2 s (goal 30)`);
    console.log(figures[figures.length - 1]);
    check(scrub.fps > 0, 'scrubbing draws pictures');
    await idle();

    // Play a little.
    await page.click('#play');
    await sleep(500);
    await page.click('#play');
    await idle();

    // Render, with progress, and download the result through the page's link.
    await setSize('640x360');
    await page.$eval('#output', (el) => { el.value = 'browser.mp4'; });
    await page.click('#render');
    await page.waitForSelector('#download:not([hidden])', { timeout: 60000 });
    const progress = await page.$eval('#progress', (el) => [el.value, el.max]);
    check(progress[0] === progress[1] && progress[0] > 0, 'the progress bar ran to the end: ' + progress.join(' of '));
    const onDisk = fs.statSync(path.join(root, 'browser.mp4')).size;
    const downloaded = await page.$eval('#download', async (link) => {
      const response = await fetch(link.href);  // the cookie set at start carries the token
      return response.ok ? (await response.arrayBuffer()).byteLength : -response.status;
    });
    check(onDisk > 0 && downloaded === onDisk, `rendered browser.mp4 (${onDisk} bytes) and downloaded it (${downloaded} bytes)`);
    if (shots) {
      await page.$eval('#scrub', (el) => {
        el.value = '75';
        el.dispatchEvent(new Event('input'));
      });
      await page.waitForFunction(() => document.getElementById('preview').dataset.frame === '75' && window.titlefxStats.idle(), { timeout: 20000 });
      await page.screenshot({ path: path.join(shots, 'designer-render.png') });
    }

    // A clip opened in the page is uploaded under the root and shows under the title.
    const clip = path.join(work, 'blue.mp4');
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=0x2080C0:s=640x360:r=30:d=6', '-pix_fmt', 'yuv420p', clip]);
    const [chooser] = await Promise.all([page.waitForFileChooser(), page.click('#load-clip')]);
    await chooser.accept([clip]);
    await page.waitForFunction(() => window.titlefxStats.project().input === 'blue.mp4' && window.titlefxStats.idle(), { timeout: 20000 });
    await page.waitForFunction(() => {
      const c = document.getElementById('preview');
      const p = c.getContext('2d').getImageData(2, 2, 1, 1).data;
      return Math.abs(p[0] - 0x20) < 12 && Math.abs(p[1] - 0x80) < 12 && Math.abs(p[2] - 0xC0) < 12;
    }, { timeout: 20000 });
    check(fs.existsSync(path.join(root, 'blue.mp4')), 'a clip opened in the page is uploaded and shows under the title');

    // From the browser too, a request with neither the token header nor the cookie is refused.
    const bare = await page.evaluate(async () => (await fetch('/api/table', { credentials: 'omit' })).status);
    check(bare === 403, 'a request without the token is refused: ' + bare);
  } finally {
    await browser.close();
  }

  // Ctrl-C stops the server cleanly, with the status of a command stopped by SIGINT (128 + 2).
  server.kill('SIGINT');
  const exit = await Promise.race([serverExit, sleep(10000).then(() => null)]);
  check(exit !== null && exit.code === 130 && serverErr.includes('stopped'), 'Ctrl-C stops the server: ' + JSON.stringify(exit));
  if (exit === null) server.kill('SIGKILL');
  fs.rmSync(work, { recursive: true, force: true });

  if (process.env.TITLEFX_FIGURES) {
    fs.writeFileSync(process.env.TITLEFX_FIGURES, figures.join('\n') + '\n  (load average ' + os.loadavg()[0].toFixed(1) + ' on ' + os.cpus().length + ' cores)\n');
  }
  if (failures.length > 0) {
    console.log(failures.length + ' check(s) failed:\n  ' + failures.join('\n  '));
    process.exit(1);
  }
  console.log('all browser checks passed');
}

const deadline = setTimeout(() => {
  console.log('FAIL: the browser test took over 110 s');
  process.exit(1);
}, 110000);
deadline.unref();
main().catch((error) => {
  console.log('FAIL: ' + (error && error.stack ? error.stack : error));
  process.exit(1);
});
