// Tidy-up of files that earlier versions left in the data folder.
#pragma once

namespace offload_app::settings {

// Deletes "gemini.key" from the data folder when it is a regular file. The
// file is never read; a failed deletion is ignored. Called once at start-up.
void remove_obsolete_gemini_key();

}  // namespace offload_app::settings
