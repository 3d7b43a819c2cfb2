// Folder choosers answered from a list given at start-up: how the program's
// own end-to-end tests choose folders, since a desktop chooser cannot be
// driven through WebDriver. Honoured only together with --automation; a
// normal start refuses the switch.
#pragma once

#include <string>
#include <vector>

#include "app/commands/folder_picker.h"

namespace torvel_offload {

// The switch, given once per answer: --folder-answer=/path/to/folder
inline constexpr const char* kFolderAnswerSwitch = "--folder-answer=";

// The answers of every --folder-answer switch among the arguments, in order.
std::vector<std::string> folder_answer_switches(const std::vector<std::string>& args);

// A picker that answers each question with the next answer in the list, and
// with none (as if cancelled) once the list is spent. Safe from any thread.
FolderPicker scripted_folder_picker(std::vector<std::string> answers);

}  // namespace torvel_offload
