/*
 * Builds Detection values for findings that rest on markers alone. The three builders are layered,
 * each adjusting the one before, and leave model_code absent and needs_registration false.
 */
#include "engine/camera/detection.h"

#include <utility>

namespace offload_core::camera {

std::string_view confidence_name(Confidence c) {
  switch (c) {
    case Confidence::High: return "High";
    case Confidence::Medium: return "Medium";
    case Confidence::Low: return "Low";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "Low";
}

Detection structural(std::string label, Confidence confidence, std::string note) {
  Detection d;
  d.label = std::move(label);
  d.confidence = confidence;
  d.is_card = true;
  d.note = std::move(note);
  return d;
}

Detection unnamed_card(std::string note) {
  return structural(std::string(kUnknownCameraLabel), Confidence::Low, std::move(note));
}

Detection not_a_card(std::string note) {
  Detection d = unnamed_card(std::move(note));
  d.is_card = false;
  return d;
}

}  // namespace offload_core::camera
