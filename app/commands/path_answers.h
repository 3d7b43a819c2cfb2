// Commands that look at a path the operator may have lost (a card pulled
// from its reader, a share gone quiet, a drive that hangs inside the
// kernel) answer within a few seconds all the same. Their work runs as a
// question of the deadline probe, one per command and path: a call about a
// path whose question still runs joins it, so polling a hung path never
// piles up threads, and a path that does not answer in time is said to have
// not answered.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "common/deadline_probe.h"

namespace torvel_offload {

// How long such commands wait for their path when no limit of their own is
// set for them.
inline constexpr std::chrono::milliseconds kPathAnswerLimit{5000};

// How long the commands wait; tests shorten them.
struct PathLimits {
  std::chrono::milliseconds answer = kPathAnswerLimit;
};

// "'{path}' did not answer within {n} seconds" and, when given, ", so " and
// `so` - the sentence a command replies for a path that did not answer.
std::string did_not_answer(const std::string& path, std::chrono::milliseconds limit, const std::string& so = "");

// Runs `work` as the question `question` about `path` (everything the
// answer depends on besides the path must be in `question`) and waits at
// most `limit` for it; none when it did not answer in time or when no
// thread could be started for it.
template <class T>
std::optional<T> answer_within(const std::string& question, const std::string& path, std::chrono::milliseconds limit,
                               std::function<T()> work) {
  try {
    return velk::probe::ask_within<T>(question, path, limit, [work = std::move(work)](const std::string&) {
      return work();
    });
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

}  // namespace torvel_offload
