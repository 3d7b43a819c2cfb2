/*
 * Turns the page's JSON into a SessionReport, and the result of writing the report back into JSON.
 * Each decoder names its record's keys to a RecordReader, refuses a wrong shape first, then reads
 * the values into a fresh struct and gives back either the struct or the first error.
 * decode_session_report hands the two other decoders to its lists of cards and destinations.
 */
#include "app/commands/session_report_request.h"

namespace torvel_offload {
namespace {

namespace report = offload_app::report;

// The braced list is evaluated in full, from left to right, before this call. Every field is
// therefore read even after one has failed, and the order of the list decides which error is
// reported.
velk::Status first_failure(std::initializer_list<velk::Status> checks) {
  for (const velk::Status& st : checks)
    if (!st.ok()) return st;
  return {};
}

velk::Result<report::CardLine> decode_card_line(const Json& v) {
  // The order of the keys matters: a record may also come as an array of its values, where only
  // the position tells the fields apart.
  RecordReader r(v, "struct CardLine",
                 {"name", "camera", "files", "bytes", "verified_copies", "dest_count", "folder", "card_dirs", "no_media"});
  if (auto e = r.shape_error()) return velk::Error::invalid_input(*e);
  report::CardLine c;
  // The last argument says whether the key is required; folder, card_dirs and no_media may be
  // missing.
  velk::Status st = first_failure({
      r.read("name", c.name, decode_text, true),
      r.read("camera", c.camera, decode_text, true),
      r.read("files", c.files, decode_u64, true),
      r.read("bytes", c.bytes, decode_u64, true),
      r.read("verified_copies", c.verified_copies, decode_u64, true),
      r.read("dest_count", c.dest_count, decode_u64, true),
      r.read("folder", c.folder, decode_text, false),
      r.read("card_dirs", c.card_dirs, decode_text_list, false),
      r.read("no_media", c.no_media, decode_bool, false),
  });
  if (!st.ok()) return st.error();
  return c;
}

velk::Result<report::DestLine> decode_dest_line(const Json& v) {
  RecordReader r(v, "struct DestLine", {"label", "path", "status", "independence", "session_dirs"});
  if (auto e = r.shape_error()) return velk::Error::invalid_input(*e);
  report::DestLine d;
  velk::Status st = first_failure({
      r.read("label", d.label, decode_text, true),
      r.read("path", d.path, decode_text, true),
      r.read("status", d.status, decode_text, true),
      r.read("independence", d.independence, decode_text, true),
      r.read("session_dirs", d.session_dirs, decode_text_list, false),
  });
  if (!st.ok()) return st.error();
  return d;
}

}  // namespace

velk::Result<report::SessionReport> decode_session_report(const Json& v) {
  RecordReader r(v, "struct SessionReport",
                 {"client", "project", "date", "verdict", "cards", "destinations", "notes", "layout", "contents",
                  "left_on_card", "local_time", "local_stamp", "paper"});
  if (auto e = r.shape_error()) return velk::Error::invalid_input(*e);
  report::SessionReport s;
  // The fields down to destinations are required, those from notes on may be missing.
  velk::Status st = first_failure({
      r.read("client", s.client, decode_text, true),
      r.read("project", s.project, decode_text, true),
      r.read("date", s.date, decode_text, true),
      r.read("verdict", s.verdict, decode_text, true),
      r.read("cards", s.cards, [](const Json& j) { return decode_list<report::CardLine>(j, decode_card_line); }, true),
      r.read("destinations", s.destinations,
                 [](const Json& j) { return decode_list<report::DestLine>(j, decode_dest_line); }, true),
      r.read("notes", s.notes, decode_text_list, false),
      r.read("layout", s.layout, decode_text, false),
      r.read("contents", s.contents, decode_text, false),
      r.read("left_on_card", s.left_on_card, decode_u64, false),
      r.read("local_time", s.local_time, decode_text, false),
      r.read("local_stamp", s.local_stamp, decode_text, false),
      r.read("paper", s.paper, decode_text, false),
  });
  if (!st.ok()) return st.error();
  return s;
}

Json written_reply(const report::Written& written) {
  Json reply = Json::object();
  reply["paths"] = written.paths;
  reply["problems"] = written.problems;
  return reply;
}

}  // namespace torvel_offload
