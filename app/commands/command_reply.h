// The reply of a command whose body answers nothing or an error text.
#pragma once

#include "app/commands/json_args.h"
#include "common/result.h"

namespace torvel_offload {

// JSON null on success, else the error unchanged.
inline velk::Result<Json> null_reply(const velk::Status& st) {
  if (!st.ok()) return st.error();
  return Json(nullptr);
}

}  // namespace torvel_offload
