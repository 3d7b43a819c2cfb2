// A tool runner for tests: records every command and answers from a script.
#pragma once

#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "platform/tool_runner.h"

namespace velk::test {

class FakeToolRunner final : public velk::platform::ToolRunner {
 public:
  std::vector<std::vector<std::string>> calls;
  // Answers in order; a success with no output once the script runs out.
  std::deque<velk::Result<velk::platform::ToolOutput>> answers;

  velk::Result<velk::platform::ToolOutput> run(const std::vector<std::string>& argv,
                                               std::chrono::milliseconds) override {
    calls.push_back(argv);
    if (answers.empty()) return velk::platform::ToolOutput{0, 0, false, "", ""};
    auto next = answers.front();
    answers.pop_front();
    return next;
  }
};

}  // namespace velk::test
