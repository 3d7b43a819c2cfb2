/*
 * Keeps the one registered PrintHost behind a mutex, and reads the paper setting, where " LETTER "
 * gives Letter.
 */
#include "app/report/print_host.h"

#include <mutex>

#include "common/no_destructor.h"
#include "common/text.h"
#include "common/white_space.h"

namespace offload_app::report_pdf {
namespace {

struct HostSlot {
  std::mutex mutex;
  std::shared_ptr<PrintHost> host;
};

HostSlot& slot() {
  static velk::NoDestructor<HostSlot> s;
  return *s;
}

}  // namespace

Paper paper_from_setting(std::string_view setting) {
  return velk::ascii_iequals(velk::trim_white_space(setting), "letter") ? Paper::Letter : Paper::A4;
}

void set_print_host(std::shared_ptr<PrintHost> host) {
  std::lock_guard lock(slot().mutex);
  slot().host = std::move(host);
}

// Hands out a shared owner, so a host replaced meanwhile lives until its user lets go; null before
// one is set.
std::shared_ptr<PrintHost> print_host() {
  std::lock_guard lock(slot().mutex);
  return slot().host;
}

}  // namespace offload_app::report_pdf
