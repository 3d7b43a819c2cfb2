#include "engine/fake_format/card_state.h"

#include <system_error>

#include "engine/volume/mount_record.h"
#include "engine/volume/partition_device.h"
#include "platform/mounts/media_roots.h"
#include "platform/drives/device_io.h"

namespace offload_core::fake_format {

namespace {

bool can_list(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator listing(folder, ec);
  return !ec;
}

// The first sector of the card mounted as `record`, when it is a card.
std::optional<std::vector<std::uint8_t>> first_sector_of(const std::filesystem::path& path,
                                                        const std::optional<volume::MountRecord>& record,
                                                        const volume::VolumeEnv& env) {
  // Only a drive mounted at a removable-media root is a card. A card that has
  // just been unmounted leaves its path on the system disk, whose first
  // sector would otherwise be read and reported as "not wrapped".
  if (!record || !velk::platform::is_drive_mount_point(record->mount_point)) return std::nullopt;
  auto device = volume::raw_device_path(path, env);
  if (!device) return std::nullopt;
  auto fd = velk::platform::open_device_read_only(*device);
  if (!fd) return std::nullopt;
  std::vector<std::uint8_t> sector(kFirstSectorBytes);
  if (!velk::platform::read_exact_at(fd->get(), sector, 0)) return std::nullopt;
  return sector;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> read_first_sector(const std::filesystem::path& path,
                                                           const volume::VolumeEnv& env) {
  return first_sector_of(path, volume::statfs_of(path, env), env);
}

CardState card_state(const std::filesystem::path& card, const volume::VolumeEnv& env) {
  const auto record = volume::statfs_of(card, env);
  auto sector = first_sector_of(card, record, env);
  if (!sector) return can_list(card) ? CardState::Readable : CardState::Unknown;
  if (looks_like_boot_sector(*sector)) return CardState::Readable;
  switch (wrapped_kind(*sector)) {
    case WrappedKind::Wrapped: return CardState::Wrapped;
    case WrappedKind::WrappedNotBackedUp: return CardState::WrappedNotBackedUp;
    case WrappedKind::NotWrapped: break;
  }
  // A file system the boot-sector test does not know (ext4, xfs, btrfs,
  // f2fs...) that the system mounted and that lists is a readable card, not
  // a damaged one.
  if (!record->fs_type.empty() && can_list(card)) return CardState::Readable;
  return CardState::Unknown;
}

std::uint8_t verify_wrapped(const std::filesystem::path& card, bool not_backed_up, const volume::VolumeEnv& env) {
  auto sector = read_first_sector(card, env);
  if (!sector) return 2;
  const WrappedKind kind = wrapped_kind(*sector);
  if (kind == WrappedKind::NotWrapped) return 0;
  return (kind == WrappedKind::WrappedNotBackedUp) == not_backed_up ? 1 : 0;
}

}  // namespace offload_core::fake_format
