// The run_offload command: one card copied to its destinations, with live
// "offload-progress" events, registered under the page's token so it can be
// paused, resumed and stopped.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/commands/dispatcher.h"
#include "app/commands/offload_request.h"
#include "engine/card/offload_card.h"

namespace torvel_offload {

// The sentence refusing a request the run cannot take as sent (a card
// folder given as a relative path, an unknown contents setting); none when
// it can go on.
std::optional<std::string> refuse_request(const OffloadReq& req);

// "copying", "verifying", "checking", "paused" for phases 0 to 3.
std::string phase_word(std::uint8_t phase);

// The "offload-progress" payload.
Json progress_dto(const std::string& token, const offload_core::card::CardProgress& progress);

// The reply built from the engine's report for the request's destinations;
// `log_on_card`: the card holds its card log, which a run of new files only
// left out without counting it.
Json card_report_dto(const OffloadReq& req, const offload_core::card::CardReport& report, bool log_on_card = false);

// The whole run on the calling (blocking) thread. Replies "[stopped] ..."
// for a stop, the engine's text for any other failure.
velk::Result<Json> run_offload_blocking(const OffloadReq& req, const std::shared_ptr<EventSink>& window,
                                        const offload_core::card::OffloadRunOptions& options = {});

void add_run_offload_command(CommandTable& table);

}  // namespace torvel_offload
