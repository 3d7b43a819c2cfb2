// Decoders for the metadata boxes of ISO media files (MP4, MOV): QuickTime
// keys and item lists, maker user-data atoms and Canon's uuid box.
#pragma once

#include <string_view>

#include "engine/exif/make_model.h"

namespace offload_core::media {

using exif::MakeModel;

// Each takes the payload of its box (header removed) and returns what it
// finds, possibly nothing. None of them reads outside the bytes given.
MakeModel analyse_moov(std::string_view payload);
MakeModel analyse_meta(std::string_view payload);
MakeModel analyse_udta(std::string_view payload);
MakeModel analyse_uuid(std::string_view payload);

// The GoPro model named by a firmware text such as "HD9.01.01.60.00".
std::string_view gopro_model_for_firmware(std::string_view firmware);

}  // namespace offload_core::media
