/*
 * Collects the folder answers from the command line and hands them out one at a time in place of a
 * chooser.
 */
#include "app/commands/scripted_folder_picker.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <string_view>

namespace torvel_offload {

std::vector<std::string> folder_answer_switches(const std::vector<std::string>& args) {
  const std::string_view prefix(kFolderAnswerSwitch);
  std::vector<std::string> answers;
  for (const auto& arg : args) {
    // The size test drops a switch with nothing after the equals sign.
    if (arg.size() > prefix.size() && arg.compare(0, prefix.size(), prefix) == 0) answers.push_back(arg.substr(prefix.size()));
  }
  return answers;
}

FolderPicker scripted_folder_picker(std::vector<std::string> answers) {
  struct Script {
    std::mutex mutex;
    std::vector<std::string> answers;
    std::size_t next = 0;
  };
  // Copies of the picker share this one list and position, and the mutex keeps two threads from
  // taking the same answer.
  auto script = std::make_shared<Script>();
  script->answers = std::move(answers);
  return [script](const std::optional<std::string>&) -> std::optional<std::string> {
    std::lock_guard lock(script->mutex);
    if (script->next >= script->answers.size()) return std::nullopt;
    return script->answers[script->next++];
  };
}

}  // namespace torvel_offload
