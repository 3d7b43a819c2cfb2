/*
 * Derives a file system's serial in a chain: mount, block device, UUID text, sixteen bytes, folded
 * number. A step that gives nothing ends the chain without a serial.
 */
#include "engine/volume/volume_serial.h"

#include <bit>

#include "common/text.h"
#include "platform/block/device_number.h"
#include "platform/block/filesystem_uuid.h"
#include "platform/mounts/mount_of_path.h"

namespace offload_core::volume {
namespace {

std::uint64_t little_endian(const std::uint8_t* b) {
  std::uint64_t v = 0;
  // Goes from b[7] down so that b[0] ends lowest, whatever the machine's byte order.
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
  return v;
}

}  // namespace

std::optional<std::array<std::uint8_t, 16>> uuid_bytes_from_text(std::string_view text) {
  std::array<std::uint8_t, 16> out{};
  std::size_t digits = 0;
  for (char c : text) {
    if (c == '-') continue;
    int v = velk::hex_digit_value(c);
    // Refusing a 33rd digit before the write keeps the index within 0 to 15.
    if (v < 0 || digits >= 32) return std::nullopt;
    std::size_t at = digits / 2;
    // The first digit of a pair sets the high half, the second adds the low: "1A" stores 0x10,
    // then 0x1A.
    out[at] = static_cast<std::uint8_t>(digits % 2 == 0 ? v << 4 : out[at] | v);
    ++digits;
  }
  if (digits == 0 || digits % 2 != 0) return std::nullopt;
  return out;
}

std::optional<std::uint64_t> fold_uuid(const std::array<std::uint8_t, 16>& uuid) {
  bool all_zero = true;
  for (auto b : uuid) all_zero = all_zero && b == 0;
  if (all_zero) return std::nullopt;
  std::uint64_t lo = little_endian(uuid.data());
  std::uint64_t hi = little_endian(uuid.data() + 8);
  std::uint64_t serial = lo ^ std::rotl(hi, 1);
  // A UUID that is not all zero can still fold to 0: lo = 2 and hi = 1 give 2 XOR 2.
  return serial == 0 ? 1 : serial;
}

std::optional<std::uint64_t> volume_serial(const std::filesystem::path& path, const VolumeEnv& env) {
  auto entry = velk::platform::mount_of_path(path, env.proc);
  if (!entry) return std::nullopt;
  auto dev = velk::platform::block_device_of_mount(*entry, env.dev);
  if (!dev) return std::nullopt;
  auto text = velk::platform::filesystem_uuid_text(*dev, {env.sys, env.udev_data, env.dev});
  if (!text) return std::nullopt;
  auto bytes = uuid_bytes_from_text(*text);
  if (!bytes) return std::nullopt;
  return fold_uuid(*bytes);
}

}  // namespace offload_core::volume
