/*
 * Turns the text of a call's arguments into typed values, or into the error sentence the page is
 * shown. Parsing also notes keys given twice, which the parsed object can no longer show.
 * ArgReader then looks an argument up, refuses it if a duplicate was noted for it, and hands the
 * value to a decoder; a failure comes back wrapped with the argument's and the command's names.
 * RecordReader does the lookup inside a record, whether it came as an object or as an array.
 */
#include "app/commands/json_args.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace torvel_offload {

std::optional<ParsedArgs> parse_args_text(std::string_view text) {
  using Event = Json::parse_event_t;
  ParsedArgs parsed;
  // A stack with one key set per open object, so the same key in two different objects is not a
  // duplicate.
  std::vector<std::set<std::string, std::less<>>> open_objects;  // keys seen so far, per open object
  std::size_t depth = 0;                                        // open objects and arrays
  std::string argument;                                         // the top-level key being read
  auto note_keys = [&](int, Event event, Json& value) {
    switch (event) {
      case Event::object_start:
        ++depth;
        open_objects.emplace_back();
        break;
      case Event::array_start: ++depth; break;
      case Event::object_end:
        --depth;
        open_objects.pop_back();
        break;
      case Event::array_end: --depth; break;
      case Event::key: {
        const std::string& key = value.get_ref<const std::string&>();
        // At depth 1 the key belongs to the outermost object, so it names the argument that
        // everything nested below is charged to.
        if (depth == 1) argument = key;
        // For {"req":{"a":1,"a":2}} the second "a" is refused by the set and noted as req -> a.
        // For {"limit":1,"limit":2} the note is limit -> limit. try_emplace keeps the first
        // duplicate found for each argument.
        if (!open_objects.back().insert(key).second) parsed.duplicates.try_emplace(argument, key);
        break;
      }
      case Event::value: break;
    }
    // Returning false would make the parser drop the element; this callback only watches.
    return true;
  };
  parsed.values = Json::parse(text.begin(), text.end(), note_keys, /*allow_exceptions=*/false);
  // With exceptions off, a syntax error shows up as a discarded value.
  if (parsed.values.is_discarded()) return std::nullopt;
  return parsed;
}

std::string describe_json_value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Json::value_t::string: return "string " + v.dump();
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const Json& found, const std::string& expected) {
  return "invalid type: " + describe_json_value(found) + ", expected " + expected;
}

velk::Result<std::string> decode_text(const Json& v) {
  if (!v.is_string()) return velk::Error::invalid_input(invalid_type(v, "a string"));
  const std::string& text = v.get_ref<const std::string&>();
  // The system ends a path or a name at a NUL: "destA\0zzz" would be taken
  // as "destA" while the reply and the records name a folder that does not
  // exist. Every command's texts pass here, so no command sees one.
  if (text.find('\0') != std::string::npos)
    return velk::Error::invalid_input("invalid value: " + describe_json_value(v) +
                                      ", expected a text without a NUL character - no path or name can hold one");
  return text;
}

velk::Result<bool> decode_bool(const Json& v) {
  if (!v.is_boolean()) return velk::Error::invalid_input(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

namespace {
// Shared range check of the unsigned decoders; `name` is the type as the error gives it. 300 read
// as u8 gives "invalid value: integer `300`, expected u8". A float such as 3.0 is an invalid type,
// even when whole.
velk::Result<std::uint64_t> decode_unsigned(const Json& v, std::uint64_t max, const char* name) {
  if (v.is_number_unsigned()) {
    std::uint64_t x = v.get<std::uint64_t>();
    if (x > max)
      return velk::Error::invalid_input("invalid value: integer `" + std::to_string(x) + "`, expected " + name);
    return x;
  }
  if (v.is_number_integer()) {  // signed storage: a non-negative value is still a fine count
    std::int64_t x = v.get<std::int64_t>();
    // The sign is tested before the cast: -1 cast to unsigned is the largest u64 and would pass
    // that decoder's limit.
    if (x < 0 || static_cast<std::uint64_t>(x) > max)
      return velk::Error::invalid_input("invalid value: " + describe_json_value(v) + ", expected " + name);
    return static_cast<std::uint64_t>(x);
  }
  return velk::Error::invalid_input(invalid_type(v, name));
}
}  // namespace

velk::Result<std::uint64_t> decode_u64(const Json& v) {
  return decode_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "u64");
}

velk::Result<std::uint32_t> decode_u32(const Json& v) {
  auto r = decode_unsigned(v, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!r.ok()) return r.error();
  return static_cast<std::uint32_t>(*r);
}

velk::Result<std::uint8_t> decode_u8(const Json& v) {
  auto r = decode_unsigned(v, 255, "u8");
  if (!r.ok()) return r.error();
  return static_cast<std::uint8_t>(*r);
}

// Takes integers as well as floats; an integer beyond 2^53 may be rounded.
velk::Result<double> decode_number(const Json& v) {
  if (!v.is_number()) return velk::Error::invalid_input(invalid_type(v, "f64"));
  return v.get<double>();
}

velk::Result<std::vector<std::string>> decode_text_list(const Json& v) {
  return decode_list<std::string>(v, decode_text);
}

RecordReader::RecordReader(const Json& v, std::string name, std::vector<std::string> fields)
    : v_(v), name_(std::move(name)), fields_(std::move(fields)) {}

// An array shorter than the record has a valid shape; its trailing fields simply count as absent.
std::optional<std::string> RecordReader::shape_error() const {
  if (v_.is_object()) return std::nullopt;
  if (v_.is_array()) {
    if (v_.size() > fields_.size())
      return "invalid length " + std::to_string(v_.size()) + ", expected " + name_ + " with " +
             std::to_string(fields_.size()) + " elements";
    return std::nullopt;
  }
  return invalid_type(v_, name_);
}

// In array form the key's place in fields_ is the index. With fields a, b, c and the value [1,2],
// "b" finds 2 and "c" gives nullptr. The pointer leads into the value being read, so it is good
// only as long as that value.
const Json* RecordReader::field(const std::string& key) const {
  if (v_.is_object()) {
    auto it = v_.find(key);
    return it == v_.end() ? nullptr : &*it;
  }
  if (v_.is_array()) {
    for (std::size_t i = 0; i < fields_.size(); ++i)
      if (fields_[i] == key) return i < v_.size() ? &v_[i] : nullptr;
  }
  return nullptr;
}

std::string RecordReader::missing(const std::string& key) { return "missing field `" + key + "`"; }

std::string RecordReader::duplicate(const std::string& key) { return "duplicate field `" + key + "`"; }

// The arguments are held by reference and must outlive the reader; the duplicates are its own
// copy.
ArgReader::ArgReader(std::string command, const Json& args, DuplicateFields duplicates)
    : command_(std::move(command)), args_(args), duplicates_(std::move(duplicates)) {}

std::optional<std::string> ArgReader::duplicate_in(const std::string& key) const {
  auto it = duplicates_.find(key);
  if (it == duplicates_.end()) return std::nullopt;
  return it->second;
}

// Arguments that are not an object hold no keys: required ones then fail as missing and optional
// ones are absent.
const Json* ArgReader::lookup(const std::string& key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

// A text given as the limit reads: invalid args `limit` for command `offload_history`: invalid
// type: string "x", expected u64.
velk::Error ArgReader::wrap(const std::string& key, const std::string& detail) const {
  return velk::Error::invalid_input("invalid args `" + key + "` for command `" + command_ + "`: " + detail);
}

}  // namespace torvel_offload
