// The page's two ways into the agent's core, both from the global that the
// desktop window injects before this page's scripts run.

// Calls a core command; resolves with its JSON answer, rejects with the core's
// error text, unchanged.
function invoke(name, args) {
  return window.__ZORVANE__.core.invoke(name, args);
}

// Calls `handler({ event, payload })` for every event of that name; resolves
// with a function that stops listening.
function listen(eventName, handler) {
  return window.__ZORVANE__.event.listen(eventName, handler);
}
