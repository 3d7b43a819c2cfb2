// The report, folder, update and news commands: writing the session reports
// (and starting their PDFs), finding and opening a written report, showing
// a folder, the two version checks and the news corner's messages.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "app/commands/dispatcher.h"
#include "app/commands/os_launch.h"
#include "app/config/endpoints.h"
#include "common/result.h"

namespace torvel_offload {

// Opens one path with the desktop; answers nothing or the error text. The
// path is handed over byte for byte, so a folder whose name is not UTF-8
// still opens.
using DesktopOpener = std::function<velk::Status(const std::string& target)>;

// What the commands reach outside the program through (tests give their own).
struct ReportCommandServices {
  offload_app::config::Endpoints endpoints = offload_app::config::built_in_endpoints();
  DesktopOpener open = [](const std::string& target) { return os_launch(target); };
};

// The canonical path of a report file: "offload-report.html", or a name
// beginning "offload-report-" and ending ".html", or ending ".pdf" with its
// ".html" twin beside it. Errors "report not found" and "not an offload
// report". Touches only file metadata.
velk::Result<std::filesystem::path> report_path(const std::filesystem::path& path);

void add_report_commands(CommandTable& table, const ReportCommandServices& services);
void add_report_commands(CommandTable& table);

}  // namespace torvel_offload
