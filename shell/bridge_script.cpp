/*
 * Builds the JavaScript that links a page to the program. The first script defines window.velk,
 * whose calls post messages to the webkit handler and return promises, and a hidden delivery
 * function. The second script calls that function to hand an event to the page's listeners.
 */
#include "shell/bridge_script.h"

#include <nlohmann/json.hpp>

#include "shell/shell_services.h"

namespace velk::shell {

std::string bridge_script(const std::string& version, const std::vector<std::string>& services) {
  // Passing the service names in as data keeps the script on the same constants as the C++ side.
  const nlohmann::json names = {{"check", kUpdaterCheck},
                                {"install", kUpdaterInstall},
                                {"progress", kUpdaterProgressEvent},
                                {"relaunch", kProcessRelaunch}};
  // dump() writes quoted, escaped literals, so a quote or backslash in version cannot end the
  // string early. The updater object appears only when both check and install are in services, and
  // its progress listener is removed once the install promise settles. Both window properties are
  // non-configurable, so a second run in the same window throws.
  return "(() => {\n  const version = " + nlohmann::json(version).dump() +
         ";\n  const services = " + nlohmann::json(services).dump() + ";\n  const names = " + names.dump() + ";\n" +
         R"JS(  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velk;
  const listeners = new Map();
  const deliver = (event, payload) => {
    const set = listeners.get(event);
    if (!set) return;
    for (const fn of Array.from(set)) {
      try { fn(payload); } catch (e) { console.error(e); }
    }
  };
  const post = (message) => {
    if (!handler) return Promise.reject('the program is not connected');
    return handler.postMessage(message)
      .catch((e) => { throw (e && typeof e.message === 'string') ? e.message : String(e); });
  };
  const listen = (event, fn) => {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(fn);
    return () => { const set = listeners.get(event); if (set) set.delete(fn); };
  };
  const service = (name, args) => post({ service: name, args: args === undefined ? {} : args });
  const api = {
    version,
    invoke(command, args) {
      return post({ command: String(command), args: args === undefined ? {} : args });
    },
    listen,
  };
  if (services.includes(names.check) && services.includes(names.install)) {
    api.updater = Object.freeze({
      check: () => service(names.check),
      downloadAndInstall(version, onEvent) {
        const off = typeof onEvent === 'function' ? listen(names.progress, onEvent) : () => {};
        return service(names.install, { version: String(version) }).finally(off);
      },
    });
  }
  if (services.includes(names.relaunch)) {
    api.process = Object.freeze({ relaunch: () => service(names.relaunch) });
  }
  Object.defineProperty(window, 'velk', { value: Object.freeze(api), writable: false, configurable: false });
  Object.defineProperty(window, '__velkDeliver', { value: deliver, writable: false, configurable: false });
})();)JS";
}

// event is quoted here, but payload_json is inserted as it stands and must already be valid JSON.
// The leading check makes the call do nothing in a page without the bridge.
std::string event_delivery_script(const std::string& event, const std::string& payload_json) {
  return "window.__velkDeliver && window.__velkDeliver(" + nlohmann::json(event).dump() + ", " + payload_json + ");";
}

}  // namespace velk::shell
