#include "platform/desktop/bridge_script.h"

namespace lk::desktop {

// The page reaches the shell only through the bridge world: page scripts (and scripts of any
// frame) cannot see the message handler, which is registered for that world alone, and the
// bridge world exists only in the top frame of the application's own pages. The two halves
// talk through DOM events carrying JSON text, as objects do not cross worlds.
const char* const kPageBridgeScript = R"JS((() => {
  if (window.__LARKSPAN_BRIDGE__) return;
  const pending = new Map();
  const callbacks = new Map();
  let nextCall = 1;
  let nextCallback = 1;
  const text = (reason) => (reason && typeof reason === "object" && "message" in reason) ? String(reason.message) : String(reason);
  window.addEventListener("larkspan:ipc-reply", (e) => {
    let m;
    try { m = JSON.parse(e.detail); } catch (_) { return; }
    const p = pending.get(m.id);
    if (!p) return;
    pending.delete(m.id);
    if (m.answer && m.answer.ok) p.resolve(m.answer.value); else p.reject(m.answer ? m.answer.message : "No answer");
  });
  window.addEventListener("larkspan:ipc-event", (e) => {
    let m;
    try { m = JSON.parse(e.detail); } catch (_) { return; }
    const callback = callbacks.get(m.handler);
    if (callback) callback({ event: m.event, id: m.id, payload: m.payload });
  });
  const bridge = {
    invoke(command, args) {
      return new Promise((resolve, reject) => {
        let encoded;
        try { encoded = JSON.stringify(args === undefined ? {} : args); } catch (err) { reject(text(err)); return; }
        const id = nextCall++;
        pending.set(id, { resolve, reject });
        window.dispatchEvent(new CustomEvent("larkspan:ipc-call", { detail: JSON.stringify({ id, cmd: String(command), args: encoded }) }));
      });
    },
    transformCallback(callback) { const id = nextCallback++; callbacks.set(id, callback); return id; },
    unregisterCallback(id) { callbacks.delete(id); },
  };
  Object.defineProperty(window, "__LARKSPAN_BRIDGE__", { value: Object.freeze(bridge), writable: false, configurable: false });
})();)JS";

const char* const kWorldBridgeScript = R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.larkspan;
  if (!handler) return;
  const send = (id, answer) => window.dispatchEvent(new CustomEvent("larkspan:ipc-reply", { detail: '{"id":' + id + ',"answer":' + answer + '}' }));
  window.addEventListener("larkspan:ipc-call", (e) => {
    let m;
    try { m = JSON.parse(e.detail); } catch (_) { return; }
    if (typeof m.id !== "number") return;
    handler.postMessage({ cmd: String(m.cmd), args: String(m.args) }).then(
      (answer) => send(m.id, answer),
      (err) => send(m.id, JSON.stringify({ ok: false, message: String(err && err.message || err) })));
  });
  window.__larkspanDeliver = (m) => window.dispatchEvent(new CustomEvent("larkspan:ipc-event", { detail: JSON.stringify(m) }));
})();)JS";

}  // namespace lk::desktop
