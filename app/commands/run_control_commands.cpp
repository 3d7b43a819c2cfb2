/*
 * Connects the page's cancel, pause and resume commands to the run registries. The handlers keep
 * no state of their own: they decode the card's token where one is needed, pass it on and wrap the
 * answer.
 */
#include "app/commands/run_control_commands.h"

#include "app/commands/run_registries.h"

namespace torvel_offload {

void add_run_control_commands(CommandTable& table) {
  table["cancel_offload"] = {CommandKind::Sync, [](const ArgReader&, const std::shared_ptr<EventSink>&) -> velk::Result<Json> {
                               // Takes no token, unlike the three card commands, so it is not
                               // aimed at one card.
                               cancel_offload();
                               return Json(nullptr);
                             }};
  table["cancel_card"] = {CommandKind::Sync, [](const ArgReader& a, const std::shared_ptr<EventSink>&) -> velk::Result<Json> {
                            auto token = a.required<std::string>("token", decode_text);
                            if (!token.ok()) return token.error();
                            // The reply is null whatever the token was, so the page cannot tell
                            // from it whether a card matched.
                            cancel_card(*token);
                            return Json(nullptr);
                          }};
  table["pause_card"] = {CommandKind::Sync, [](const ArgReader& a, const std::shared_ptr<EventSink>&) -> velk::Result<Json> {
                           auto token = a.required<std::string>("token", decode_text);
                           if (!token.ok()) return token.error();
                           // Unlike cancelling, pausing and resuming pass the registry's own
                           // answer back to the page.
                           return Json(pause_card(*token));
                         }};
  table["resume_card"] = {CommandKind::Sync, [](const ArgReader& a, const std::shared_ptr<EventSink>&) -> velk::Result<Json> {
                            auto token = a.required<std::string>("token", decode_text);
                            if (!token.ok()) return token.error();
                            return Json(resume_card(*token));
                          }};
}

}  // namespace torvel_offload
