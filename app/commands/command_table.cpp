#include "app/commands/dispatcher.h"
#include "app/commands/report_commands.h"
#include "app/commands/run_control_commands.h"
#include "app/commands/run_offload.h"
#include "app/commands/web_form_commands.h"
#include "common/no_destructor.h"

namespace torvel_offload {
namespace {

CommandTable build_table() {
  CommandTable table;
  add_run_control_commands(table);
  add_run_offload_command(table);
  add_web_form_commands(table);
  add_report_commands(table);
  return table;
}

}  // namespace

const CommandTable& command_table() {
  static velk::NoDestructor<CommandTable> table(build_table());
  return *table;
}

}  // namespace torvel_offload
