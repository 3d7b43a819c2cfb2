// The card name the set-up form proposes, taken from the card's volume name
// or folder name unless that is one of the names cameras and operating
// systems give every card.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/volume/volume_env.h"

namespace offload_core::card {

// Longest suggestion, in characters (not bytes).
inline constexpr std::size_t kMaxSuggestedLabelChars = 120;

// True for a name that says nothing about the card: once white space, "-"
// and "_" are dropped and the rest lower-cased, one of "sd", "sdhc", "sdxc",
// "disk", "card", "noname", "sdcard", "mycard", "nolabel", "usbdisk",
// "untitled", "usbdrive", "newvolume", "cfexpress", "memorycard",
// "removabledisk"; or such a default name numbered by the system with a blank
// and one to three digits ("NO NAME 2", "Untitled 12", "New Volume 3").
bool is_generic_label(std::string_view name);

// The proposal from names already known: the volume name when it is not
// generic, else the card root's last path component when it is not generic;
// cleaned to letters, digits, blank, "-", "." and "_" (every other character
// becomes "_"), ".." runs folded, no trailing "." or blank, no leading white
// space, at most 120 characters. None when nothing usable remains.
std::optional<std::string> suggest_label_from(const std::optional<std::string>& volume_name,
                                              const std::filesystem::path& card_root);

// suggest_label_from with the name of the volume holding card_root. Reads the
// mount table, so it can block on a drive that stopped answering.
std::optional<std::string> suggest_card_label(const std::filesystem::path& card_root,
                                              const volume::VolumeEnv& env = volume::VolumeEnv::live());

}  // namespace offload_core::card
