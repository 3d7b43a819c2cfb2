#include "shell/bridge_script.h"

#include <nlohmann/json.hpp>

namespace velk::shell {

std::string bridge_script(const std::string& version) {
  return R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velk;
  const listeners = new Map();
  const deliver = (event, payload) => {
    const set = listeners.get(event);
    if (!set) return;
    for (const fn of Array.from(set)) {
      try { fn(payload); } catch (e) { console.error(e); }
    }
  };
  const api = Object.freeze({
    version: )JS" + nlohmann::json(version).dump() + R"JS(,
    invoke(command, args) {
      if (!handler) return Promise.reject('the program is not connected');
      return handler.postMessage({ command: String(command), args: args === undefined ? {} : args })
        .catch((e) => { throw (e && typeof e.message === 'string') ? e.message : String(e); });
    },
    listen(event, fn) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(fn);
      return () => { const set = listeners.get(event); if (set) set.delete(fn); };
    },
  });
  Object.defineProperty(window, 'velk', { value: api, writable: false, configurable: false });
  Object.defineProperty(window, '__velkDeliver', { value: deliver, writable: false, configurable: false });
})();)JS";
}

std::string event_delivery_script(const std::string& event, const std::string& payload_json) {
  return "window.__velkDeliver && window.__velkDeliver(" + nlohmann::json(event).dump() + ", " + payload_json + ");";
}

}  // namespace velk::shell
