/*
 * Answers whether a card holds media by walking a stack of folders, ending at the first media
 * name, at the entry limit or when the stack is empty.
 */
#include "engine/clips/card_media.h"

#include <system_error>
#include <vector>

#include "common/text.h"
#include "engine/clips/file_kinds.h"

namespace offload_core::clips {

namespace fs = std::filesystem;

CardMedia card_has_media(const fs::path& card_root, std::uint64_t entry_limit) {
  std::vector<fs::path> stack{card_root};
  std::uint64_t count = 0;
  while (!stack.empty()) {
    fs::path folder = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
      if (folder == card_root) return CardMedia::Undecided;
      continue;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (++count > entry_limit) return CardMedia::Undecided;
      std::string name = velk::path_text(it->path().filename());
      if (name.starts_with(".")) continue;
      std::error_code type_ec;
      // Asks about the entry itself, so a link to a folder is not entered, yet a link with a media
      // name counts as Found.
      auto status = it->symlink_status(type_ec);
      if (type_ec) continue;
      if (fs::is_directory(status)) {
        stack.push_back(it->path());
      } else if (is_media_name(name)) {
        return CardMedia::Found;
      }
    }
  }
  return CardMedia::None;
}

}  // namespace offload_core::clips
