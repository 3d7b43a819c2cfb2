/*
 * Chooses the name shown for this computer from two host facts and keeps the first answer for the
 * process.
 */
#include "app/commands/machine_name.h"

#include "common/no_destructor.h"
#include "common/text.h"
#include "common/white_space.h"
#include "platform/desktop/host_name.h"

namespace torvel_offload {

std::string pick_machine_name(const std::optional<std::string>& pretty, const std::optional<std::string>& short_host) {
  if (pretty) {
    // Kept in a variable because `trimmed` only points into it.
    std::string text = velk::utf8_lossy(*pretty);
    std::string_view trimmed = velk::trim_white_space(text);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  // Reached also when the pretty name is blank: "  " with the host "edit-3" gives "edit-3".
  if (short_host) return std::string(velk::trim_white_space(velk::utf8_lossy(*short_host)));
  return {};
}

std::string machine_name_uncached() {
  return pick_machine_name(velk::platform::pretty_host_name(), velk::platform::short_host_name());
}

const std::string& machine_name() {
  // The language runs this initialiser once, even when several threads make the first call
  // together.
  static velk::NoDestructor<std::string> name(machine_name_uncached());
  return *name;
}

}  // namespace torvel_offload
