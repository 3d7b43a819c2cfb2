// What camera recognition finds for a folder: the camera label for folder
// names, how sure the finding is, and whether the folder is a camera card.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace offload_core::camera {

enum class Confidence : std::uint8_t { High = 0, Medium = 1, Low = 2 };

// "High", "Medium" or "Low".
std::string_view confidence_name(Confidence c);

// The label that stands for "no known camera".
inline constexpr std::string_view kUnknownCameraLabel = "Source_01";

struct Detection {
  std::string label;                      // "{camera}" of folder names: Sony-A7IV, Canon, Source_01
  Confidence confidence = Confidence::Low;
  std::optional<std::string> model_code;  // as read from metadata, trimmed; absent for marker findings
  bool needs_registration = false;        // a Sony code the registry has no label for
  bool is_card = false;                   // the folder carries a camera card structure
  std::string note;                       // one sentence for the operator: how the label was found

  bool operator==(const Detection&) const = default;
};

// A finding from folder or file markers alone (no model code).
Detection structural(std::string label, Confidence confidence, std::string note);
// A camera card whose maker could not be told.
Detection unnamed_card(std::string note);
// Not a camera card, and no camera known.
Detection not_a_card(std::string note);

}  // namespace offload_core::camera
