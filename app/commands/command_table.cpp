/*
 * Fills one table with the commands of all the families, by passing it to each family's add
 * function in turn, and keeps that single table for the rest of the process. The card status
 * family, for one, assigns its entries by name.
 */
#include "app/commands/archive_commands.h"
#include "app/commands/card_inspection_commands.h"
#include "app/commands/card_status_commands.h"
#include "app/commands/dispatcher.h"
#include "app/commands/drive_commands.h"
#include "app/commands/history_commands.h"
#include "app/commands/installer_commands.h"
#include "app/commands/layout_commands.h"
#include "app/commands/report_commands.h"
#include "app/commands/run_control_commands.h"
#include "app/commands/run_offload.h"
#include "app/commands/settings_commands.h"
#include "app/commands/system_commands.h"
#include "app/commands/updater_commands.h"
#include "app/commands/web_form_commands.h"
#include "app/commands/wrap_commands.h"
#include "common/no_destructor.h"

namespace torvel_offload {
namespace {

CommandTable build_table() {
  CommandTable table;
  add_card_inspection_commands(table);
  add_card_status_commands(table);
  add_run_control_commands(table);
  add_run_offload_command(table);
  add_web_form_commands(table);
  add_settings_commands(table);
  add_history_commands(table);
  add_layout_commands(table);
  add_system_commands(table);
  add_installer_commands(table);
  add_drive_commands(table);
  add_wrap_commands(table);
  add_archive_commands(table);
  add_report_commands(table);
  add_updater_commands(table);
  return table;
}

}  // namespace

// The table is built on the first call, and C++ makes callers arriving meanwhile wait until it is
// complete. It is never destroyed, so the reference stays valid even for threads still running at
// exit.
const CommandTable& command_table() {
  static velk::NoDestructor<CommandTable> table(build_table());
  return *table;
}

}  // namespace torvel_offload
