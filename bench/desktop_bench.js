// desktop_bench: starts zorvane-backup-desktop under Xvfb several times and
// prints
//   - start to page loaded: from spawning the process to the page's load event
//     (median and range over the runs);
//   - memory: the whole process tree's PSS (the program and the web engine's
//     helper processes), idle with the window open, 5 s after the page loaded;
//   - CPU time of the process tree over one idle minute, with the loop's
//     interval at 15 minutes (nothing but that timer is due), three times: the
//     lamp still, the lamp pulsing (as after a Sync Now without errors), and
//     the look of a run (spinning Sync Now icon, running progress bar, pulsing
//     lamp) with no download behind it, so only the page's drawing is counted.
// The search at 1,000,000 recorded files is measured by bench/store_bench.
// The agent is connected to a zorvane-devserver with sample data and synced
// once before the runs, so the page shows a configured agent. The web engine's
// DevTools port is open during the runs (that is how the load is seen); no
// client stays connected while memory and CPU are measured.
//
// Usage: node bench/desktop_bench.js [RUNS]   (default 5; build with scripts/build first)
// The programs default to build/...; ZV_DESKTOP_BIN, ZV_DEVSERVER_BIN and
// ZV_INVOKE_BIN override them.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const defaults = {
  ZV_DESKTOP_BIN: 'build/src/main/zorvane-backup-desktop',
  ZV_DEVSERVER_BIN: 'build/tools/devserver/zorvane-devserver',
  ZV_INVOKE_BIN: 'build/tools/invoke/zorvane-invoke',
};
for (const [name, relative] of Object.entries(defaults)) {
  process.env[name] = process.env[name] || path.join(root, relative);
}
const harness = require('../tests/desktop/harness');

const IDLE_SETTLE_MS = 5000;
const CPU_WINDOW_MS = 60000;
const CLOCK_TICKS = 100; // USER_HZ on Linux

// Every process whose ancestry leads to `pid`, itself included.
function processTree(pid) {
  const parents = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parents.set(Number(entry), Number(fields[1]));
    } catch {
      // ended meanwhile
    }
  }
  const tree = [pid];
  for (let i = 0; i < tree.length; i++) {
    for (const [child, parent] of parents) {
      if (parent === tree[i]) tree.push(child);
    }
  }
  return tree;
}

function pssKiB(pids) {
  let total = 0;
  for (const pid of pids) {
    try {
      const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      total += Number(/^Pss:\s+(\d+) kB/m.exec(rollup)[1]);
    } catch {
      // ended meanwhile
    }
  }
  return total;
}

// User + system CPU seconds of the processes, and of their reaped children.
function cpuSeconds(pids) {
  let ticks = 0;
  for (const pid of pids) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      // utime, stime, cutime, cstime are fields 14 to 17 (from 3 here).
      ticks += Number(fields[11]) + Number(fields[12]) + Number(fields[13]) + Number(fields[14]);
    } catch {
      // ended meanwhile
    }
  }
  return ticks / CLOCK_TICKS;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

async function main() {
  const runs = Number(process.argv[2] || 5);
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'zorvane-desktop-bench-'));
  const started = [];
  try {
    const session = await harness.startDesktopSession();
    started.push(session);
    const server = await harness.startDevserver(['--seed', '1']);
    started.push(server);
    const env = {
      PATH: process.env.PATH,
      LANG: 'C.UTF-8',
      ...session.env,
      HOME: path.join(work, 'home'),
      XDG_DATA_HOME: path.join(work, 'data'),
      XDG_RUNTIME_DIR: work,
      QTWEBENGINE_DISABLE_SANDBOX: '1',
    };
    fs.mkdirSync(env.HOME);
    const connect = JSON.stringify({
      serverUrl: server.url,
      username: server.user,
      password: server.password,
      syncPath: path.join(work, 'sync'),
      intervalMinutes: 15,
    });
    for (const [name, args] of [['save_app_config', connect], ['trigger_sync', '{}']]) {
      const r = await harness.run(process.env.ZV_INVOKE_BIN, [name, args], { env, timeout: 120000 });
      if (r.code !== 0) throw new Error(`${name}: ${r.stderr}`);
    }

    const loadTimes = [];
    let pss = 0;
    const cpu = {};
    for (let i = 0; i < runs; i++) {
      const spawnedAt = Date.now();
      const { child, port } = await harness.launchProgram(env);
      try {
        const { browser, page } = await harness.connectPage(port, child);
        const loadedAt = await page.evaluate(() => performance.timing.loadEventEnd);
        loadTimes.push(loadedAt - spawnedAt);
        browser.disconnect();
        if (i === runs - 1) {
          await harness.delay(IDLE_SETTLE_MS);
          pss = pssKiB(processTree(child.process.pid));
          const idleMinute = async () => {
            const before = cpuSeconds(processTree(child.process.pid));
            await harness.delay(CPU_WINDOW_MS);
            return cpuSeconds(processTree(child.process.pid)) - before;
          };
          // Puts the page into a state, then leaves it alone (no client stays connected).
          const inState = async (setUp) => {
            const again = await harness.connectPage(port, child);
            await again.page.evaluate(setUp);
            again.browser.disconnect();
            await harness.delay(IDLE_SETTLE_MS);
          };
          cpu.still = await idleMinute();
          await inState(() => setLed('active'));
          cpu.pulsing = await idleMinute();
          await inState(() => {
            const button = document.getElementById('sync-now-btn');
            button.replaceChildren(icon('fa-rotate', 'fa-spin'), ' Syncing…');
            showSyncStarting();
          });
          cpu.run = await idleMinute();
        }
      } finally {
        await child.stop();
      }
    }
    console.log(`desktop_bench: ${runs} starts of zorvane-backup-desktop under Xvfb`);
    console.log(
      `  start to page loaded: median ${median(loadTimes)} ms (min ${Math.min(...loadTimes)}, max ${Math.max(...loadTimes)}; goal < 1000 ms)`,
    );
    console.log(`  idle memory (PSS of the process tree): ${(pss / 1024).toFixed(1)} MiB`);
    const seconds = CPU_WINDOW_MS / 1000;
    console.log(`  CPU of the process tree over ${seconds} s, interval 15 min:`);
    console.log(`    lamp still:   ${cpu.still.toFixed(2)} s (goal < 0.5 s)`);
    console.log(`    lamp pulsing: ${cpu.pulsing.toFixed(2)} s (goal < 1.2 s)`);
    console.log(`    a run's look (spinner, running bar, pulsing lamp): ${cpu.run.toFixed(2)} s`);
  } finally {
    for (const piece of started.reverse()) await piece.stop();
    fs.rmSync(work, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(`desktop_bench: ${error.stack || error.message}`);
  process.exit(1);
});
