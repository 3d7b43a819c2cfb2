// The page's session report request, read strictly: every required key,
// whole numbers unsigned, each record also as an array of its values.
#pragma once

#include "app/commands/json_args.h"
#include "app/report/session_report.h"

namespace torvel_offload {

velk::Result<offload_app::report::SessionReport> decode_session_report(const Json& v);

// {"paths": [...], "problems": [...]}: what the page is told; the PDF jobs stay here.
Json written_reply(const offload_app::report::Written& written);

}  // namespace torvel_offload
