#include "app/commands/wrap_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "app/settings/data_dir.h"
#include "common/text.h"
#include "common/time.h"
#include "platform/private_folders.h"
#include "platform/whole_file.h"

namespace torvel_offload {

void wrap_log(const std::string& message) {
  const auto dir = offload_app::settings::data_dir();
  if (!dir) return;
  std::error_code ec;
  velk::platform::create_private_directories(*dir, ec);
  const int fd = ::open((*dir / "wrap.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  const std::int64_t secs = velk::now_unix().secs;
  // One write per line, so lines of wraps running side by side never interleave.
  // The message is escaped, so a line break in a card path cannot end the
  // line early or forge a line of its own.
  (void)velk::platform::write_all(fd,
                                  std::to_string(secs < 0 ? 0 : secs) + " " + velk::to_record_field(message) + "\n");
  ::close(fd);
}

}  // namespace torvel_offload
