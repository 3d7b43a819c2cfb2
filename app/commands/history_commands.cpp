/*
 * Puts two synchronous commands over the history store into the command table: one answers its
 * entries as a JSON array in the order the store gives them, the other clears the store.
 */
#include "app/commands/history_commands.h"

#include "app/history/history.h"

namespace torvel_offload {
namespace {

namespace history = offload_app::history;

// Entries the History screen asks for when it names no limit.
constexpr std::uint64_t kDefaultLimit = 300;

velk::Result<Json> offload_history(const ArgReader& a, const std::shared_ptr<EventSink>&) {
  // A missing or null limit leaves the value empty and 300 applies; a text or a negative number
  // fails the call.
  auto limit = a.optional<std::uint64_t>("limit", decode_u64);
  if (!limit.ok()) return limit.error();
  Json reply = Json::array();
  for (const history::Entry& e : history::read(limit->value_or(kDefaultLimit)))
    reply.push_back(history::entry_to_json(e));
  return reply;
}

velk::Result<Json> clear_offload_history(const ArgReader&, const std::shared_ptr<EventSink>&) {
  if (velk::Status cleared = history::clear(); !cleared.ok()) return cleared.error();
  return Json(nullptr);
}

}  // namespace

void add_history_commands(CommandTable& table) {
  table["offload_history"] = {CommandKind::Sync, offload_history};
  table["clear_offload_history"] = {CommandKind::Sync, clear_offload_history};
}

}  // namespace torvel_offload
