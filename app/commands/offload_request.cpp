/*
 * Turns the page's JSON for one offload into an OffloadReq, with the expected card nested inside
 * it. Both decoders check the shape first, then read the fields, and return the first error in
 * field order. The key lists given to RecordReader are also the order of the array form, so moving
 * a key changes what array callers mean.
 */
#include "app/commands/offload_request.h"

namespace torvel_offload {
namespace {

// A text that may also be null.
velk::Status read_optional_text(const RecordReader& r, const std::string& key, std::optional<std::string>& out) {
  const Json* v = r.field(key);
  // A missing key and an explicit null both leave `out` as it was, which is empty for a fresh
  // ExpectCard.
  if (!v || v->is_null()) return {};
  auto d = decode_text(*v);
  if (!d.ok()) return d.error();
  out = std::move(*d);
  return {};
}

}  // namespace

velk::Result<ExpectCard> decode_expect_card(const Json& v) {
  RecordReader r(v, "struct ExpectCard", {"serial", "label", "total_bytes", "listing"});
  if (auto e = r.shape_error()) return velk::Error::invalid_input(*e);
  ExpectCard out;
  // The braces run all four reads before the loop looks at the first status, so an early failure
  // does not stop the later reads.
  for (auto st : {read_optional_text(r, "serial", out.serial), read_optional_text(r, "label", out.label),
                  r.read("total_bytes", out.total_bytes, decode_u64, false),
                  read_optional_text(r, "listing", out.listing)})
    if (!st.ok()) return st.error();
  return out;
}

velk::Result<OffloadReq> decode_offload_req(const Json& v) {
  RecordReader r(v, "struct OffloadReq",
                 {"token", "source", "client", "project", "date", "camera", "card", "destinations", "filter_known",
                  "label", "layout", "contents", "expect_card"});
  if (auto e = r.shape_error()) return velk::Error::invalid_input(*e);
  OffloadReq q;
  velk::Status checks[] = {
      r.read("token", q.token, decode_text, true),
      r.read("source", q.source, decode_text, true),
      r.read("client", q.client, decode_text, true),
      r.read("project", q.project, decode_text, true),
      r.read("date", q.date, decode_text, true),
      r.read("camera", q.camera, decode_text, true),
      r.read("card", q.card, decode_text, true),
      r.read("destinations", q.destinations, decode_text_list, true),
      r.read("filter_known", q.filter_known, decode_bool, false),
      r.read("label", q.label, decode_text, false),
      r.read("layout", q.layout, decode_text, false),
      r.read("contents", q.contents, decode_text, false),
  };
  for (auto& st : checks)
    if (!st.ok()) return st.error();
  // Read apart from the table above because null is allowed here and means the same as a missing
  // key: no expected card.
  if (const Json* e = r.field("expect_card"); e && !e->is_null()) {
    auto card = decode_expect_card(*e);
    if (!card.ok()) return card.error();
    q.expect_card = std::move(*card);
  }
  return q;
}

}  // namespace torvel_offload
