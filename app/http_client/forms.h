// The three forms the operator can send to the maker's web service: contact,
// the update-mail subscription and feedback. Each is one JSON POST; nothing
// is stored and nothing is retried.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/config/endpoints.h"
#include "common/result.h"

namespace offload_app::http_client {

struct ContactForm {
  std::string name;
  std::string email;
  std::string kind;
  std::string message;
};

struct SubscribeForm {
  std::string email;
  std::string source;
};

struct FeedbackForm {
  std::uint8_t rating = 0;  // 0 means no stars given
  std::string message;
  std::string name;
  std::string company;
  std::string email;
  bool publish = false;
  std::string source;
  std::optional<std::string> previous;  // none is sent as ""
};

// The bodies as sent: compact JSON, members in byte-wise alphabetical order,
// texts exactly as given, "website" always "".
std::string contact_body(const ContactForm& form);
std::string subscribe_body(const SubscribeForm& form);
std::string feedback_body(const FeedbackForm& form);

// Each blocks for up to the forms' time-out. Success on a 2xx reply; else
// "the server answered <code> <reason>", or the client's own description
// when no reply arrived.
velk::Status send_contact(const ContactForm& form, const config::Endpoints& endpoints);
velk::Status subscribe_updates(const SubscribeForm& form, const config::Endpoints& endpoints);
velk::Status send_feedback(const FeedbackForm& form, const config::Endpoints& endpoints);

}  // namespace offload_app::http_client
