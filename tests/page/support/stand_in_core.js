// A stand-in for the agent's core, injected into the page before its scripts
// run: `window.__ZORVANE__` as the desktop window provides it (commands, events,
// notifications, dialogs), plus `alert` and a Promise-returning `confirm`.
// Every command call is recorded; answers come from per-test tables.
//
// An answer table maps a command name to one of:
//   { ok: value }                resolve with a copy of value
//   { err: text }                reject with text
//   { files: [SyncedFile…] }     get_synced_files: filter by serverId, then offset/limit
//   { search: [SyncedFile…] }    find_synced_files: filter by serverId and query (file,
//                                server or application name, any case), then
//                                { files: offset/limit, more, total } (total null for
//                                a query with more matches than countedUpTo, when
//                                given); count_found_files:
//                                { total, more: false } of the same filter (a count_found_files
//                                without an answer of its own uses find_synced_files's)
//   { byArg: key, cases: { value: answer }, otherwise: answer }
//   { hold: true }               stay pending until release(page, name, answer)
//   { sequence: [answer…] }      one per call; the last one repeats
// and any answer may add delayMs. A name without an answer is rejected with
// "Command {name} not found", as the real bridge does.
//
// State survives page reloads (sessionStorage), so a test can follow the page
// through location.reload().
'use strict';

// Runs inside the page; must not refer to anything outside itself.
function installStandIn(config) {
  const storageKey = '__zvStandIn';
  let saved = null;
  try {
    saved = JSON.parse(sessionStorage.getItem(storageKey) || 'null');
  } catch {
    saved = null;
  }
  const state = saved || {
    answers: config.answers || {},
    confirmAnswer: config.confirmAnswer ?? true,
    notifications: config.notifications || 'refused',
    calls: [],
    alerts: [],
    confirms: [],
    notificationsShown: [],
    loads: 0,
  };
  state.loads += 1;
  const listeners = {};
  const held = {};
  const copy = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));
  const persist = () => {
    try {
      sessionStorage.setItem(storageKey, JSON.stringify(state));
    } catch {
      // about:blank and the like have no storage; nothing survives a reload there.
    }
  };

  function pick(answer, args) {
    if (answer.sequence) return pick(answer.sequence.length > 1 ? answer.sequence.shift() : answer.sequence[0], args);
    if (answer.byArg) {
      const key = String(args[answer.byArg]);
      return pick(Object.hasOwn(answer.cases, key) ? answer.cases[key] : answer.otherwise, args);
    }
    return answer;
  }

  function settle(name, answer, args, resolve, reject) {
    if (answer.files) {
      const wanted = args.serverId === null || args.serverId === undefined
        ? answer.files
        : answer.files.filter((file) => file.server_id === args.serverId);
      resolve(copy(wanted.slice(args.offset, args.offset + args.limit)));
    } else if (answer.search) {
      const query = String(args.query ?? '').toLowerCase();
      const wanted = answer.search
        .filter((file) => args.serverId === null || args.serverId === undefined || file.server_id === args.serverId)
        .filter((file) => [file.file_name, file.server_name, file.app_name].some((name) => String(name).toLowerCase().includes(query)));
      if (name === 'count_found_files') resolve({ total: wanted.length, more: false });
      else {
        resolve(copy({
          files: wanted.slice(args.offset, args.offset + args.limit),
          more: args.offset + args.limit < wanted.length,
          total: query === '' || wanted.length <= (answer.countedUpTo ?? Infinity) ? wanted.length : null,
        }));
      }
    } else if (Object.hasOwn(answer, 'err')) {
      reject(answer.err);
    } else {
      resolve(copy(answer.ok));
    }
  }

  function invoke(name, args = {}) {
    state.calls.push({ name, args: copy(args), at: performance.now() });
    const own = Object.hasOwn(state.answers, name) ? state.answers[name]
      : name === 'count_found_files' && state.answers.find_synced_files?.search ? state.answers.find_synced_files : null;
    const answer = own ? pick(own, args) : { err: `Command ${name} not found` };
    persist();
    return new Promise((resolve, reject) => {
      if (answer.hold) {
        (held[name] ||= []).push({ args, resolve, reject });
        return;
      }
      setTimeout(() => settle(name, answer, args, resolve, reject), answer.delayMs || 0);
    });
  }

  const refused = (what) => Promise.reject(`${what} not allowed on window "main"`);
  const granted = state.notifications === 'granted';
  const notification = Object.freeze({
    isPermissionGranted: () => (granted ? Promise.resolve(true) : refused('notification.is_permission_granted')),
    requestPermission: () => (granted ? Promise.resolve('granted') : refused('notification.request_permission')),
    sendNotification: (options) => {
      if (!granted) return refused('notification.notify');
      state.notificationsShown.push(copy(options));
      persist();
      return Promise.resolve(null);
    },
  });

  window.__ZORVANE__ = Object.freeze({
    core: Object.freeze({ invoke }),
    event: Object.freeze({
      listen(eventName, handler) {
        (listeners[eventName] ||= []).push(handler);
        return Promise.resolve(() => {
          listeners[eventName] = listeners[eventName].filter((h) => h !== handler);
        });
      },
      unlisten() {},
    }),
    notification,
    dialog: Object.freeze({
      message: (text) => Promise.resolve(window.alert(text)),
      confirm: (text) => window.confirm(text),
      // The folder chooser picks config.chosenFolder (null: cancelled).
      chooseFolder: () => Promise.resolve(config.chosenFolder ?? null),
    }),
    // Only the stand-in has this: the splash's minimum time, when a test
    // shortens it (the real bridge never offers it).
    ...(Number.isInteger(config.splashMs) ? { testing: Object.freeze({ splashMs: config.splashMs }) } : {}),
  });
  window.alert = (text) => {
    state.alerts.push(String(text));
    persist();
  };
  window.confirm = (text) => {
    state.confirms.push(String(text));
    persist();
    return Promise.resolve(state.confirmAnswer);
  };

  // The test's handle; not part of what the page may use.
  Object.defineProperty(window, '__standIn', {
    value: {
      state,
      persist,
      emit(eventName, payload) {
        for (const handler of listeners[eventName] || []) handler({ event: eventName, payload: copy(payload) });
      },
      listenerCount: (eventName) => (listeners[eventName] || []).length,
      release(name, answer) {
        const waiting = (held[name] || []).shift();
        if (waiting) settle(name, answer, waiting.args, waiting.resolve, waiting.reject);
        return Boolean(waiting);
      },
    },
  });
  persist();
}

// Opens `path` of the served page in a new tab with the stand-in core installed.
// options: answers, confirmAnswer, notifications ('granted' | 'refused'),
// chosenFolder (what the folder chooser picks), splashMs (the splash's minimum time in ms, shorter than the page's own; left
// out, the page keeps its own), userAgent, viewport, beforeLoad (a function run
// in the page at every load, before its scripts), withoutCore (no stand-in at
// all), path, and waitUntil.
async function openWithStandIn(browser, baseUrl, options = {}) {
  const page = await browser.newPage();
  await page.setViewport(options.viewport || { width: 1320, height: 820 });
  if (options.userAgent) await page.setUserAgent(options.userAgent);
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.pageErrors = errors;
  if (options.beforeLoad) await page.evaluateOnNewDocument(options.beforeLoad);
  if (!options.withoutCore) {
    await page.evaluateOnNewDocument(installStandIn, {
      answers: options.answers || {},
      confirmAnswer: options.confirmAnswer,
      notifications: options.notifications,
      splashMs: options.splashMs,
      chosenFolder: options.chosenFolder,
    });
  }
  await page.goto(`${baseUrl}/${options.path || 'index.html'}`, { waitUntil: options.waitUntil || 'load' });
  return page;
}

const standIn = {
  calls: (page) => page.evaluate(() => window.__standIn.state.calls),
  callsOf: async (page, name) => (await standIn.calls(page)).filter((call) => call.name === name),
  callNames: async (page) => (await standIn.calls(page)).map((call) => call.name),
  clearCalls: (page) => page.evaluate(() => {
    window.__standIn.state.calls = [];
    window.__standIn.persist();
  }),
  setAnswer: (page, name, answer) => page.evaluate((n, s) => {
    window.__standIn.state.answers[n] = s;
    window.__standIn.persist();
  }, name, answer),
  setConfirmAnswer: (page, value) => page.evaluate((v) => {
    window.__standIn.state.confirmAnswer = v;
    window.__standIn.persist();
  }, value),
  emit: (page, eventName, payload) => page.evaluate((e, p) => window.__standIn.emit(e, p), eventName, payload),
  release: (page, name, answer) => page.evaluate((n, s) => window.__standIn.release(n, s), name, answer),
  alerts: (page) => page.evaluate(() => window.__standIn.state.alerts),
  confirms: (page) => page.evaluate(() => window.__standIn.state.confirms),
  notificationsShown: (page) => page.evaluate(() => window.__standIn.state.notificationsShown),
  loads: (page) => page.evaluate(() => window.__standIn.state.loads),
};

module.exports = { installStandIn, openWithStandIn, standIn };
