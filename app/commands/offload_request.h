// The page's request to offload one card, and the identity of the card the
// request was set up with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/json_args.h"

namespace torvel_offload {

struct ExpectCard {
  std::optional<std::string> serial;   // decimal volume serial
  std::optional<std::string> label;    // volume name
  std::uint64_t total_bytes = 0;       // 0: unknown
  std::optional<std::string> listing;  // listing fingerprint, 32 hex digits
};

struct OffloadReq {
  std::string token;
  std::string source;
  std::string client;
  std::string project;
  std::string date;
  std::string camera;
  std::string card;
  std::vector<std::string> destinations;
  bool filter_known = false;
  std::string label;
  std::string layout;
  std::string contents;
  std::optional<ExpectCard> expect_card;
};

// From an object (by key, unknown keys ignored) or an array in field order.
velk::Result<OffloadReq> decode_offload_req(const Json& v);
velk::Result<ExpectCard> decode_expect_card(const Json& v);

}  // namespace torvel_offload
