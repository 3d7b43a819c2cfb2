// The folder answers the end-to-end tests give the program at start-up.
#include "app/commands/scripted_folder_picker.h"

#include <gtest/gtest.h>

namespace torvel_offload {
namespace {

// The bare switch, the one with nothing after the equals sign and the longer --folder-answers are
// skipped. A space inside a path is kept.
TEST(ScriptedFolderPicker, TakesEachAnswerSwitchInOrderAndNothingElse) {
  const std::vector<std::string> args = {"velk", "--automation", "--folder-answer=/media/t/A001", "--folder-answer",
                                         "--folder-answer=", "--folder-answers=/x", "--folder-answer=/tmp/a b"};
  EXPECT_EQ(folder_answer_switches(args), (std::vector<std::string>{"/media/t/A001", "/tmp/a b"}));
}

// The start folder handed to the picker does not affect the answer. Once the list is used up it
// returns nullopt, as a cancelled dialog would.
TEST(ScriptedFolderPicker, AnswersInOrderThenAsIfCancelled) {
  auto picker = scripted_folder_picker({"/a", "/b"});
  EXPECT_EQ(picker(std::nullopt), "/a");
  EXPECT_EQ(picker(std::string("/start")), "/b");
  EXPECT_EQ(picker(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace torvel_offload
