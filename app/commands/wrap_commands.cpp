/*
 * Wraps camera cards, undoes the wrap by device handle, and keeps the register of wrapped cards in
 * the settings in step. Both wrap commands meet in wrap_card_inner, which wraps, checks the first
 * sector and only then registers the card; the variant without a backup first puts a marker file
 * on the card. Device work and drive listing go through a WrapCommandsEnv, which live() connects
 * to the engine. Recognition answers are forgotten after every wrap attempt and after a successful
 * unwrap, because the card may now read differently.
 */
#include "app/commands/wrap_commands.h"

#include <algorithm>
#include <iostream>
#include <thread>

#include "app/commands/tray_recognition.h"
#include "app/commands/wrap_log.h"
#include "app/commands/wrap_marker.h"
#include "app/settings/settings_store.h"
#include "common/text.h"
#include "common/time.h"
#include "engine/fake_format/apply_flip.h"
#include "engine/fake_format/card_state.h"
#include "engine/fake_format/worker.h"
#include "platform/drives/device_io.h"

namespace torvel_offload {
namespace {

namespace fs = std::filesystem;
namespace fake_format = offload_core::fake_format;
using offload_app::settings::Settings;
using offload_app::settings::WrappedCard;

const char* bool_word(bool b) { return b ? "true" : "false"; }

// A clock set before 1970 gives negative seconds, which would turn into a huge number when made
// unsigned; 0 is used instead.
std::uint64_t now_secs() {
  const std::int64_t secs = velk::now_unix().secs;
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

// The wrap unmounts the card, so the first sector is read again from the
// partition device itself; only a handle that is no device is read through
// the card's folder.
std::uint8_t verify_first_sector(const std::string& card, const std::string& handle, bool not_backed_up) {
  if (!fake_format::is_partition_device_text(handle)) return fake_format::verify_wrapped(card, not_backed_up);
  auto fd = velk::platform::open_device_read_only(handle);
  // The answer 2 means the sector could not be read, which proves nothing about the wrap. The
  // caller treats only 0 as a failure, so an unreadable device does not turn a finished wrap into
  // an error.
  if (!fd) return 2;
  std::vector<std::uint8_t> sector(fake_format::kFirstSectorBytes);
  if (!velk::platform::read_exact_at(fd->get(), sector, 0)) return 2;
  const auto kind = fake_format::wrapped_kind(sector);
  if (kind == fake_format::WrappedKind::NotWrapped) return 0;
  // The kind must also agree with the request: a sector marked as not backed up answers 1 when
  // `not_backed_up` is true and 0 when it is false.
  return (kind == fake_format::WrappedKind::WrappedNotBackedUp) == not_backed_up ? 1 : 0;
}

WrappedCard register_entry(const std::string& card, const offload_core::volume::DeviceIdentity& id,
                           bool not_backed_up) {
  WrappedCard entry;
  // A card without a volume name is labelled with the last part of its folder, so "/media/CARD_A"
  // gives "CARD_A".
  entry.label = id.volume_name.empty() ? velk::path_text(fs::path(card).filename()) : id.volume_name;
  entry.size_bytes = id.size;
  entry.content = id.partition_type;
  entry.wrapped_at = now_secs();
  entry.no_backup = not_backed_up;
  return entry;
}

// New entries go to the end, so trimming from the front drops the oldest ones. A failed save is
// only printed: the card is already wrapped by then, and the command still succeeds.
void remember_wrapped(const WrappedCard& entry) {
  const velk::Status saved = offload_app::settings::modify([&](Settings& s) {
    s.wrapped_cards.push_back(entry);
    if (s.wrapped_cards.size() > kWrappedCardsKept)
      s.wrapped_cards.erase(s.wrapped_cards.begin(), s.wrapped_cards.end() - kWrappedCardsKept);
  });
  if (!saved.ok()) std::cerr << "wrapped-card register not saved: " << saved.error().message << std::endl;
}

void forget_wrapped(const offload_core::volume::DeviceIdentity& id) {
  // A change that finds no entry answers an error only so that nothing is saved.
  (void)offload_app::settings::modify([&](Settings& s) -> velk::Status {
    // A card is matched by its size and partition type, the two values register_entry took from
    // the same kind of identity. If several entries match, one call removes only the earliest.
    auto it = std::find_if(s.wrapped_cards.begin(), s.wrapped_cards.end(), [&](const WrappedCard& e) {
      return e.size_bytes == id.size && e.content == id.partition_type;
    });
    if (it == s.wrapped_cards.end()) return velk::Error::other("no register entry for this card");
    s.wrapped_cards.erase(it);
    return velk::ok_status();
  });
}

// The path must equal a listed drive's path exactly, and that drive must be one the wrap accepts.
// An empty drive list therefore refuses every card.
bool listed_as_wrappable(const std::string& card, const WrapCommandsEnv& env) {
  const auto drives = env.list_drives();
  return std::any_of(drives.begin(), drives.end(), [&](const offload_core::volume::DriveInfo& d) {
    return d.path == card && fake_format::drive_may_be_wrapped(d);
  });
}

}  // namespace

WrapCommandsEnv WrapCommandsEnv::live() {
  WrapCommandsEnv env;
  env.handle_of = [](const std::string& card) { return fake_format::wrap_handle(card); };
  env.identity = [](const std::string& handle) { return offload_core::volume::device_identity(handle); };
  env.wrap = [](const std::string& card, bool nb) { return fake_format::apply_flip(card, nb); };
  env.verify = verify_first_sector;
  env.unwrap = [](const std::string& handle) { return fake_format::reverse_fake_format_by_handle(handle); };
  env.list_drives = [] { return offload_core::volume::list_drives(); };
  // The hooks are fetched at each call, not when the environment is built, so a set installed in
  // between is the one used.
  env.forget_recognitions = [] { tray_recognition()->forget_all(); };
  env.settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(500)); };
  return env;
}

velk::Result<std::string> wrap_card_inner(const std::string& card, bool not_backed_up, const WrapCommandsEnv& env) {
  // The handle and identity are taken while the card is still mounted, because the wrap unmounts
  // it. The handle is also the reply, and it is what the page sends back to unwrap the card.
  const std::string handle = env.handle_of(card);
  const auto identity = env.identity(handle);
  wrap_log("wrap requested: " + card + " (no_backup=" + bool_word(not_backed_up) + ")");
  if (velk::Status wrapped = env.wrap(card, not_backed_up); !wrapped.ok()) {
    wrap_log("wrap refused: " + card + ": " + wrapped.error().message);
    return wrapped.error();
  }
  // Here the wrap reported success but the sector read back contradicts it. The command fails
  // before the card is registered, so the register gains no entry for it.
  if (env.verify(card, handle, not_backed_up) == 0) {
    wrap_log("wrap written but not read back: " + card);
    return velk::Error::other(kWrapNotKept);
  }
  wrap_log("wrapped: " + card);
  // Without an identity there is no size or type to find the entry by later, so the card stays
  // unregistered, yet the wrap still counts as done.
  if (identity) remember_wrapped(register_entry(card, *identity, not_backed_up));
  return handle;
}

velk::Result<std::string> wrap_card(const std::string& card, const WrapCommandsEnv& env) {
  auto outcome = wrap_card_inner(card, false, env);
  // Done whatever the outcome, since a failed attempt may already have changed the card.
  env.forget_recognitions();
  return outcome;
}

velk::Result<std::string> wrap_card_no_backup(const std::string& card, std::uint64_t clips, std::uint64_t bytes,
                                              const WrapCommandsEnv& env) {
  // The marker goes only onto a card the wrap may touch, never onto the
  // system's disk or a drive that is not removable media.
  if (!listed_as_wrappable(card, env)) {
    wrap_log("wrap requested: " + card + " (no_backup=true)");
    wrap_log("wrap refused: " + card + ": " + fake_format::kNotRemovableMedia);
    env.forget_recognitions();
    return velk::Error::invalid_input(fake_format::kNotRemovableMedia);
  }
  // The marker is an ordinary file in the card's folder, so it has to be written before the wrap
  // unmounts the card. The pause that follows is made only when something was written. A failed
  // marker is logged and does not stop the wrap.
  if (velk::Status written = write_wrap_marker(card, clips, bytes); written.ok()) {
    env.settle();
  } else {
    wrap_log("black box marker not written (" + written.error().message + ") - wrapping anyway");
  }
  auto outcome = wrap_card_inner(card, true, env);
  env.forget_recognitions();
  // A card that was not wrapped should not keep a marker saying otherwise, so it is taken off
  // again. The wrap's own error remains the reply, even if this clean-up fails.
  if (!outcome.ok()) {
    std::error_code ec;
    if (!fs::remove(fs::path(card) / kWrapMarkerName, ec)) {
      // fs::remove also returns false, with no error set, when the file does not exist; the log
      // then gets the text for ENOENT as its reason.
      const std::string why = ec ? ec.message() : velk::errno_text(ENOENT);
      wrap_log("black box marker left behind after a refused wrap (" + why + ")");
    }
  }
  return outcome;
}

// Only a refused unwrap is an error. Once the card is unwrapped, the remaining steps are best
// effort: the marker's result is dropped, and without an identity the register entry simply stays.
velk::Status unwrap_card(const std::string& handle, const WrapCommandsEnv& env) {
  wrap_log("unwrap requested: " + handle);
  if (velk::Status unwrapped = env.unwrap(handle); !unwrapped.ok()) {
    wrap_log("unwrap refused: " + handle + ": " + unwrapped.error().message);
    return unwrapped;
  }
  wrap_log("unwrapped: " + handle);
  env.forget_recognitions();
  (void)remove_wrap_marker(handle, "unwrapped", 6);
  // The identity is read after the unwrap, so the comparison in forget_wrapped relies on the size
  // and partition type being the same as before the wrap.
  if (const auto identity = env.identity(handle)) forget_wrapped(*identity);
  return velk::ok_status();
}

// Each body decodes all its arguments before building the live environment, so a malformed request
// never reaches a card. Both wraps reply with the device handle, and the unwrap replies with null.
void add_wrap_commands(CommandTable& table) {
  table["fake_format_card"] = {CommandKind::Async,
                               [](const ArgReader& a, const std::shared_ptr<EventSink>&) -> velk::Result<Json> {
                                 auto path = a.required<std::string>("path", decode_text);
                                 if (!path.ok()) return path.error();
                                 auto handle = wrap_card(*path, WrapCommandsEnv::live());
                                 if (!handle.ok()) return handle.error();
                                 return Json(*handle);
                               }};
  table["fake_format_card_no_backup"] = {
      CommandKind::Async, [](const ArgReader& a, const std::shared_ptr<EventSink>&) -> velk::Result<Json> {
        auto path = a.required<std::string>("path", decode_text);
        if (!path.ok()) return path.error();
        auto clips = a.required<std::uint64_t>("clips", decode_u64);
        if (!clips.ok()) return clips.error();
        auto bytes = a.required<std::uint64_t>("bytes", decode_u64);
        if (!bytes.ok()) return bytes.error();
        auto handle = wrap_card_no_backup(*path, *clips, *bytes, WrapCommandsEnv::live());
        if (!handle.ok()) return handle.error();
        return Json(*handle);
      }};
  table["reverse_fake_format"] = {CommandKind::Async,
                                  [](const ArgReader& a, const std::shared_ptr<EventSink>&) -> velk::Result<Json> {
                                    auto handle = a.required<std::string>("handle", decode_text);
                                    if (!handle.ok()) return handle.error();
                                    if (velk::Status st = unwrap_card(*handle, WrapCommandsEnv::live()); !st.ok())
                                      return st.error();
                                    return Json(nullptr);
                                  }};
}

}  // namespace torvel_offload
