// Desktop test harness: runs zorvane-backup-desktop for real, under a virtual
// display (Xvfb) and a private D-Bus session bus that it starts itself, with a
// throw-away HOME / XDG_DATA_HOME, optionally a zorvane-devserver with sample
// data and a StatusNotifierWatcher (the tray host), and connects puppeteer-core
// to the window's page over the web engine's DevTools port (127.0.0.1 only,
// opened through QTWEBENGINE_REMOTE_DEBUGGING for the test's run alone).
//
//   const { startDesktop } = require('./harness');
//   const desktop = await startDesktop({
//     tray: true,                     // start zv-tray-watcher first (default false)
//     devserver: ['--rate', '64K'],   // start a devserver with these extra options
//                                     //   (null: none; default ['--seed','1'])
//     config: { intervalMinutes: 0 }, // save_app_config against that devserver
//                                     //   before the program starts (null: fresh store)
//     syncFirst: true,                // and one trigger_sync after it (default false)
//     holdSyncLock: true,             // hold the store's sync lock from before the
//                                     //   start: runs wait until releaseSyncLock()
//   });
//   desktop.page                      // puppeteer Page of window main, index.html loaded
//   await desktop.invoke('get_sync_status')       // a command through the bridge;
//                                                 //   rejects with the core's error text
//   const events = await desktop.collect('sync-completed');  // listen in the page
//   await events.next((e) => e.payload.errors === 0);        //   wait for a matching one
//   desktop.tray.ask('tooltip')      // a watcher command -> its JSON answer
//   await desktop.windowId()         // the X window of window main
//   await desktop.screenshot('name') // PNG in the build tree's test output; returns the path
//   await desktop.resize(960, 640)    // window main to that size, once the page has it
//   await desktop.messageBox()        // X window id of the open native message box
//   await desktop.answerMessageBox('Return')  // a key into it (Return: OK, Escape: Cancel)
//   await desktop.noMessageBox()      // true once no native message box is open
//   desktop.exited                    // Promise of { code, signal }
//   await desktop.exitWithin(10000)   // { code, signal }, or 'still running' after 10 s
//   desktop.stderr()                  // what the program printed on standard error so far
//   await desktop.releaseSyncLock()   // lets the held runs start (holdSyncLock)
//   await desktop.stop()              // ends everything it started, removes the folders
//
// The pieces are exported as well (startDesktopSession, startDevserver,
// startTrayWatcher, launchProgram, connectPage, run) for tests and tools that
// compose them differently. The programs are found through ZV_DESKTOP_BIN, ZV_DEVSERVER_BIN,
// ZV_INVOKE_BIN, ZV_TRAY_WATCHER_BIN and ZV_X11_CLOSE_BIN; screenshots go to
// ZV_TEST_OUTPUT (CTest sets them all). QTWEBENGINE_DISABLE_SANDBOX=1 is set for
// the program here, never by the program itself (the web engine's sandbox
// cannot start as root).
//
// What this web engine allows over DevTools, learnt the hard way:
//   - no second page (browser.newPage() fails): drive window main's own page,
//     and page.goto() back to zorvane://app/index.html when a test navigated it;
//   - a file the page cannot display (a font, a PNG as a document) aborts as a
//     navigation; fetch() to the app's scheme is refused, XMLHttpRequest works;
//   - the page's console does not reach standard error: use page.on('console');
//   - there is no window manager: xdotool and xprop see the X window as it is
//     (no frame), and the X server only lets the program take the keyboard
//     focus with a timestamp later than the last focus change, so move the
//     pointer over the window (as a user would) before expecting it to take it.
'use strict';

const { spawn, execFile } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const puppeteer = require('puppeteer-core');

const DEFAULT_TIMEOUT_MS = 30000;

function program(variable) {
  const value = process.env[variable];
  if (!value) {
    throw new Error(`${variable} is not set (run the desktop tests through CTest)`);
  }
  return value;
}

function delay(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Polls `probe` (sync or async) until it gives a truthy value.
async function waitFor(probe, { timeout = DEFAULT_TIMEOUT_MS, interval = 50, what = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await probe();
    if (value) {
      return value;
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out waiting for ${what}`);
    }
    await delay(interval);
  }
}

// The process's { code, signal } once it ends, or 'still running' after `ms`.
async function exitWithin(child, ms) {
  let timer;
  const late = new Promise((resolve) => {
    timer = setTimeout(() => resolve('still running'), ms);
  });
  try {
    return await Promise.race([child.exited, late]);
  } finally {
    clearTimeout(timer);
  }
}

// Runs a command to its end; resolves with { code, stdout, stderr }.
function run(command, args, { env = process.env, timeout = DEFAULT_TIMEOUT_MS } = {}) {
  return new Promise((resolve) => {
    execFile(command, args, { env, timeout, encoding: 'utf8' }, (error, stdout, stderr) => {
      resolve({ code: error ? (typeof error.code === 'number' ? error.code : 1) : 0, stdout, stderr });
    });
  });
}

// A child process in its own process group, with its output kept.
class Child {
  constructor(command, args, options = {}) {
    this.name = path.basename(command);
    this.output = { stdout: '', stderr: '' };
    this.process = spawn(command, args, {
      env: options.env || process.env,
      stdio: options.stdio || ['ignore', 'pipe', 'pipe'],
      detached: true,
    });
    for (const stream of ['stdout', 'stderr']) {
      if (this.process[stream]) {
        this.process[stream].setEncoding('utf8');
        this.process[stream].on('data', (chunk) => {
          this.output[stream] += chunk;
        });
      }
    }
    this.exited = new Promise((resolve) => {
      this.process.on('exit', (code, signal) => resolve({ code, signal }));
    });
    this.running = true;
    this.exited.then(() => {
      this.running = false;
    });
  }

  // SIGTERM to the whole group, then SIGKILL if it lingers.
  async stop(graceMs = 3000) {
    if (!this.running) {
      return this.exited;
    }
    const signalGroup = (signal) => {
      try {
        process.kill(-this.process.pid, signal);
      } catch {
        // already gone
      }
    };
    signalGroup('SIGTERM');
    const ended = await Promise.race([this.exited, delay(graceMs).then(() => null)]);
    if (!ended) {
      signalGroup('SIGKILL');
    }
    return this.exited;
  }
}

// Xvfb on a free display, 1920 x 1080. Resolves with { display, child, stop() }.
async function startXvfb() {
  const child = new Child('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'pipe', 'pipe', 'pipe'],
  });
  let number = '';
  child.process.stdio[3].setEncoding('utf8');
  child.process.stdio[3].on('data', (chunk) => {
    number += chunk;
  });
  await waitFor(() => number.includes('\n') || !child.running, { what: 'Xvfb to start' });
  if (!number.includes('\n')) {
    throw new Error(`Xvfb did not start: ${child.output.stderr}`);
  }
  return { display: `:${number.trim()}`, child, stop: () => child.stop() };
}

// A private session bus. Resolves with { address, child, stop() }.
async function startSessionBus() {
  const child = new Child('dbus-daemon', ['--session', '--nofork', '--print-address=1']);
  await waitFor(() => child.output.stdout.includes('\n') || !child.running, { what: 'dbus-daemon' });
  if (!child.output.stdout.includes('\n')) {
    throw new Error(`dbus-daemon did not start: ${child.output.stderr}`);
  }
  return { address: child.output.stdout.split('\n')[0].trim(), child, stop: () => child.stop() };
}

// What a desktop program needs around it: Xvfb and a private session bus.
// Resolves with { env: { DISPLAY, DBUS_SESSION_BUS_ADDRESS }, stop() }; stop()
// ends the bus, then the display.
async function startDesktopSession() {
  const xvfb = await startXvfb();
  let bus;
  try {
    bus = await startSessionBus();
  } catch (error) {
    await xvfb.stop();
    throw error;
  }
  return {
    env: { DISPLAY: xvfb.display, DBUS_SESSION_BUS_ADDRESS: bus.address },
    stop: async () => {
      await bus.stop();
      await xvfb.stop();
    },
  };
}

// zorvane-devserver with `args`; resolves with { url, user, password, child, stop() }.
async function startDevserver(args = []) {
  const child = new Child(program('ZV_DEVSERVER_BIN'), args);
  const found = await waitFor(
    () => /^listening on (\S+)\nuser (\S+) password (\S+)$/m.exec(child.output.stdout) || !child.running,
    { what: 'the devserver' },
  );
  if (found === true) {
    throw new Error(`devserver did not start: ${child.output.stderr}`);
  }
  return { url: found[1], user: found[2], password: found[3], child, stop: () => child.stop() };
}

// zv-tray-watcher on the bus `env` names. ask(command) sends one command and
// resolves with its JSON answer; next(predicate) waits for a line it printed.
async function startTrayWatcher(env) {
  const child = new Child(program('ZV_TRAY_WATCHER_BIN'), [], { env, stdio: ['pipe', 'pipe', 'pipe'] });
  const lines = [];
  const waiters = [];
  readline.createInterface({ input: child.process.stdout }).on('line', (line) => {
    const message = JSON.parse(line);
    lines.push(message);
    for (const waiter of [...waiters]) {
      if (waiter.predicate(message)) {
        waiters.splice(waiters.indexOf(waiter), 1);
        clearTimeout(waiter.timer);
        waiter.resolve(message);
      }
    }
  });
  function next(predicate, timeout = DEFAULT_TIMEOUT_MS) {
    const seen = lines.find(predicate);
    if (seen) {
      return Promise.resolve(seen);
    }
    return new Promise((resolve, reject) => {
      const waiter = { predicate, resolve };
      waiters.push(waiter);
      waiter.timer = setTimeout(() => {
        const at = waiters.indexOf(waiter);
        if (at >= 0) {
          waiters.splice(at, 1);
          reject(new Error(`tray watcher: nothing matched in time; got ${JSON.stringify(lines)}`));
        }
      }, timeout);
    });
  }
  const answerKeys = { tooltip: 'tooltip', menu: 'menu', activate: 'activated', click: 'clicked' };
  function ask(command) {
    const answerKey = answerKeys[command.split(' ')[0]];
    const start = lines.length;
    child.process.stdin.write(`${command}\n`);
    return next((m) => lines.indexOf(m) >= start && (answerKey in m || 'error' in m)).then((m) => {
      if ('error' in m) {
        throw new Error(`tray watcher: ${m.error}`);
      }
      return m[answerKey];
    });
  }
  await next((m) => m.ready || m.error !== undefined);
  return { child, lines, next, ask, stop: () => child.stop() };
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Starts the program with the DevTools port open; resolves with { child, port }.
async function launchProgram(env) {
  const port = await freePort();
  const child = new Child(program('ZV_DESKTOP_BIN'), [], {
    env: { ...env, QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}` },
  });
  return { child, port };
}

// Connects puppeteer to window main's page and waits until it has loaded.
async function connectPage(port, child) {
  const browserURL = `http://127.0.0.1:${port}`;
  await waitFor(
    async () => {
      if (child && !child.running) {
        throw new Error(`the program ended: ${child.output.stderr}`);
      }
      try {
        const response = await fetch(`${browserURL}/json/version`);
        return response.ok;
      } catch {
        return false;
      }
    },
    { what: 'the DevTools port' },
  );
  const browser = await puppeteer.connect({ browserURL, defaultViewport: null });
  const page = await waitFor(
    async () => (await browser.pages()).find((p) => p.url().startsWith('zorvane://app/')),
    { what: "window main's page" },
  );
  await page.waitForFunction(() => document.readyState === 'complete' && window.__ZORVANE__, {
    timeout: DEFAULT_TIMEOUT_MS,
  });
  return { browser, page };
}

// The visible message boxes of the dialog page service (titled with the
// product's name, which window main's own title only begins with).
async function openMessageBoxes(env) {
  const found = await run('xdotool', ['search', '--onlyvisible', '--name', '^Zorvane Backup Manager$'], { env });
  return found.stdout.trim().split('\n').filter(Boolean);
}

function outputFolder() {
  const folder = process.env.ZV_TEST_OUTPUT || path.join(os.tmpdir(), 'zorvane-desktop-tests');
  fs.mkdirSync(folder, { recursive: true });
  return folder;
}

async function startDesktop({ tray = false, devserver = ['--seed', '1'], config = null, syncFirst = false, holdSyncLock = false, env: extraEnv = {} } = {}) {
  const started = [];
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'zorvane-desktop-'));
  const paths = {
    root,
    home: path.join(root, 'home'),
    dataHome: path.join(root, 'data'),
    syncFolder: path.join(root, 'sync'),
  };
  paths.db = path.join(paths.dataHome, 'ZorvaneBackupManager', 'local.db');
  fs.mkdirSync(paths.home);
  fs.mkdirSync(paths.dataHome);

  const cleanUp = async () => {
    for (const piece of started.reverse()) {
      await piece.stop();
    }
    fs.rmSync(root, { recursive: true, force: true });
  };
  try {
    const session = await startDesktopSession();
    started.push(session);
    const env = {
      PATH: process.env.PATH,
      LANG: 'C.UTF-8',
      ...session.env,
      HOME: paths.home,
      XDG_DATA_HOME: paths.dataHome,
      XDG_CONFIG_HOME: path.join(root, 'config'),
      XDG_RUNTIME_DIR: root,
      QTWEBENGINE_DISABLE_SANDBOX: '1',
      ...extraEnv,
    };
    let server = null;
    if (devserver) {
      server = await startDevserver(devserver);
      started.push(server);
    }
    if (config) {
      if (!server) {
        throw new Error('config needs a devserver');
      }
      const args = {
        serverUrl: server.url,
        username: server.user,
        password: server.password,
        syncPath: paths.syncFolder,
        intervalMinutes: 15,
        ...config,
      };
      const saved = await run(program('ZV_INVOKE_BIN'), ['save_app_config', JSON.stringify(args)], { env });
      if (saved.code !== 0) {
        throw new Error(`save_app_config failed: ${saved.stderr}`);
      }
    }
    if (syncFirst) {
      if (!config) {
        throw new Error('syncFirst needs a config');
      }
      const synced = await run(program('ZV_INVOKE_BIN'), ['trigger_sync', '{}'], { env });
      if (synced.code !== 0) {
        throw new Error(`trigger_sync failed: ${synced.stderr}`);
      }
    }
    // flock(1) takes the lock the program's runs take (beside local.db), and
    // keeps it until it is ended.
    let lockHolder = null;
    if (holdSyncLock) {
      const lockFile = `${paths.db}.sync-lock`;
      fs.mkdirSync(path.dirname(lockFile), { recursive: true, mode: 0o700 });
      fs.closeSync(fs.openSync(lockFile, 'a', 0o600));
      lockHolder = new Child('flock', ['--exclusive', lockFile, 'sh', '-c', 'echo held; exec cat'], {
        env,
        stdio: ['pipe', 'pipe', 'pipe'],
      });
      started.push(lockHolder);
      await waitFor(() => lockHolder.output.stdout.includes('held'), { what: 'the sync lock' });
    }
    const watcher = tray ? await startTrayWatcher(env) : null;
    if (watcher) {
      started.push(watcher);
    }
    const launchedAt = Date.now();
    const { child, port } = await launchProgram(env);
    started.push(child);
    const { browser, page } = await connectPage(port, child);
    started.push({ stop: async () => browser.disconnect() });

    const desktop = {
      env,
      paths,
      releaseSyncLock: async () => {
        if (!lockHolder) {
          throw new Error('releaseSyncLock needs holdSyncLock');
        }
        await lockHolder.stop();
      },
      page,
      browser,
      launchedAt,
      devserver: server,
      tray: watcher,
      exited: child.exited,
      exitWithin: (ms) => exitWithin(child, ms),
      child,
      stderr: () => child.output.stderr,
      invoke: (name, args) =>
        page.evaluate((n, a) => window.__ZORVANE__.core.invoke(n, a), name, args === undefined ? {} : args),
      // Listens in the page; next(predicate) resolves with the first matching
      // { event, payload } (seen before or after the call), all() gives them all.
      collect: async (name) => {
        const key = `__collected_${name.replace(/\W/g, '_')}`;
        await page.evaluate(
          (n, k) => {
            window[k] = [];
            return window.__ZORVANE__.event.listen(n, (e) => window[k].push(e)).then(() => null);
          },
          name,
          key,
        );
        const all = () => page.evaluate((k) => window[k], key);
        return {
          all,
          next: (predicate = () => true, timeout = DEFAULT_TIMEOUT_MS) =>
            waitFor(async () => (await all()).find(predicate), { timeout, interval: 100, what: `a ${name} event` }),
        };
      },
      windowId: async () => {
        const found = await waitFor(
          async () => {
            const r = await run('xdotool', ['search', '--name', 'Sync Agent'], { env });
            return r.stdout.trim().split('\n').filter(Boolean)[0];
          },
          { what: 'the X window of window main' },
        );
        return found;
      },
      x11: (command, args) => run(command, args, { env }),
      resize: async (width, height) => {
        const id = await desktop.windowId();
        await run('xdotool', ['windowsize', id, String(width), String(height)], { env });
        await waitFor(
          () => page.evaluate((w, h) => window.innerWidth === w && window.innerHeight === h, width, height),
          { what: `the page at ${width} x ${height}` },
        );
      },
      messageBox: () =>
        waitFor(async () => (await openMessageBoxes(env))[0], { what: 'a native message box' }),
      answerMessageBox: async (key) => {
        const box = await desktop.messageBox();
        await run('xdotool', ['windowfocus', '--sync', box], { env });
        await run('xdotool', ['key', '--clearmodifiers', key], { env });
      },
      noMessageBox: () =>
        waitFor(async () => (await openMessageBoxes(env)).length === 0, { what: 'the message box to close' }),
      screenshot: async (name) => {
        const file = path.join(outputFolder(), `${name}.png`);
        await page.screenshot({ path: file });
        return file;
      },
      stop: cleanUp,
    };
    return desktop;
  } catch (error) {
    await cleanUp();
    throw error;
  }
}

module.exports = {
  startDesktop,
  startDesktopSession,
  startDevserver,
  startTrayWatcher,
  launchProgram,
  connectPage,
  run,
  exitWithin,
  waitFor,
  delay,
  outputFolder,
  program,
};
