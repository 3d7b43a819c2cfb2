/*
 * Words the reply for a path that stayed silent.
 */
#include "app/commands/path_answers.h"

namespace torvel_offload {

std::string did_not_answer(const std::string& path, std::chrono::milliseconds limit, const std::string& so) {
  // Rounds up to whole seconds: 5000 ms gives 5, 5001 ms gives 6, 200 ms gives 1 and the singular
  // "second".
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(limit + std::chrono::milliseconds(999)).count();
  std::string sentence = "'" + path + "' did not answer within " + std::to_string(secs) + " second" +
                         (secs == 1 ? "" : "s");
  if (!so.empty()) sentence += ", so " + so;
  return sentence;
}

}  // namespace torvel_offload
