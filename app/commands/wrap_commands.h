// Bodies of the page's card wrap commands: fake_format_card,
// fake_format_card_no_backup and reverse_fake_format. Around the drive
// layer's wrap and unwrap they keep the wrap log, the wrapped-card register
// in the settings (so the tray still shows a card the system cannot mount)
// and the no-backup marker, and make the tray recognise the card afresh.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/dispatcher.h"
#include "common/result.h"
#include "engine/volume/drive_list.h"
#include "engine/volume/partition_device.h"

namespace torvel_offload {

// The register keeps the newest this many wrapped cards.
inline constexpr std::size_t kWrappedCardsKept = 16;

inline constexpr const char* kWrapNotKept =
    "the card did not keep the wrap: its first sector reads as before. Nothing else on the card was changed. Try "
    "again, and if it repeats, tell us which card and reader.";

// What the wrap commands need of the system; tests replace each piece.
struct WrapCommandsEnv {
  // The handle a later unwrap is given: the card's partition device, else its path.
  std::function<std::string(const std::string& card)> handle_of;
  std::function<std::optional<offload_core::volume::DeviceIdentity>(const std::string& handle)> identity;
  std::function<velk::Status(const std::string& card, bool not_backed_up)> wrap;
  // After a wrap: 1 the first sector reads as wrapped of the asked kind, 0 it
  // does not, 2 it cannot be read.
  std::function<std::uint8_t(const std::string& card, const std::string& handle, bool not_backed_up)> verify;
  std::function<velk::Status(const std::string& handle)> unwrap;
  std::function<std::vector<offload_core::volume::DriveInfo>()> list_drives;
  std::function<void()> forget_recognitions;
  // The pause that lets a freshly written marker settle on the card.
  std::function<void()> settle;

  static WrapCommandsEnv live();
};

// The wrap proper, logged step by step; on success the register gains the
// card (when its identity is known) and the handle is returned. Blocks until
// the operator has answered the administrator prompt.
velk::Result<std::string> wrap_card_inner(const std::string& card, bool not_backed_up, const WrapCommandsEnv& env);

// fake_format_card: a wrap after a verified copy.
velk::Result<std::string> wrap_card(const std::string& card, const WrapCommandsEnv& env);

// fake_format_card_no_backup: refuses anything but a card the drive list
// shows as wrappable, then writes the no-backup marker and wraps; a failed
// wrap takes the marker away again.
velk::Result<std::string> wrap_card_no_backup(const std::string& card, std::uint64_t clips, std::uint64_t bytes,
                                              const WrapCommandsEnv& env);

// reverse_fake_format: unwraps by handle (or by the tray path of a wrapped
// card) and drops the card from the register.
velk::Status unwrap_card(const std::string& handle, const WrapCommandsEnv& env);

void add_wrap_commands(CommandTable& table);

}  // namespace torvel_offload
