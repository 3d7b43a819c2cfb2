// Decoding a command's JSON arguments, with the texts the page is shown
// when an argument is missing or of the wrong kind.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace torvel_offload {

// Replies keep their keys in declared order.
using Json = nlohmann::ordered_json;

// Keys given twice in a call's arguments: argument key -> the first key
// found twice inside that argument's value (the argument key itself when the
// argument was given twice).
using DuplicateFields = std::map<std::string, std::string, std::less<>>;

// A call's arguments read from JSON text. A parsed object keeps one value per
// key, so a key given twice can only be seen while the text is parsed; it is
// noted here and refused when its argument is decoded.
struct ParsedArgs {
  Json values = Json::object();
  DuplicateFields duplicates;
};

// Parses the arguments' JSON text; nothing when it is not JSON.
std::optional<ParsedArgs> parse_args_text(std::string_view text);

// How a JSON value reads to the operator in a decoding error
// ("string \"x\"", "integer `5`", "null", "map", "sequence"...).
std::string describe_json_value(const Json& v);

// "invalid type: {found}, expected {expected}"
std::string invalid_type(const Json& found, const std::string& expected);

// Decoders of single values. Each answers the value or the reader's text.
// A text holding a NUL character is refused: it would be cut short wherever
// it becomes a path or a name.
velk::Result<std::string> decode_text(const Json& v);
velk::Result<bool> decode_bool(const Json& v);
velk::Result<std::uint64_t> decode_u64(const Json& v);
velk::Result<std::uint32_t> decode_u32(const Json& v);
velk::Result<std::uint8_t> decode_u8(const Json& v);
velk::Result<double> decode_number(const Json& v);
velk::Result<std::vector<std::string>> decode_text_list(const Json& v);

// A JSON array decoded item by item; the first failing item's text is the error.
template <class T, class Decode>
velk::Result<std::vector<T>> decode_list(const Json& v, Decode decode) {
  if (!v.is_array()) return velk::Error::invalid_input(invalid_type(v, "a sequence"));
  std::vector<T> out;
  out.reserve(v.size());
  for (const Json& item : v) {
    auto d = decode(item);
    if (!d.ok()) return d.error();
    out.push_back(std::move(d).value());
  }
  return out;
}

// Reads the fields of a record given either as an object (by key, unknown
// keys ignored) or as an array of its fields in declared order.
class RecordReader {
 public:
  // `fields` are the record's keys in declared order; `name` is how the
  // record is named in errors ("struct OffloadReq"). Reads v in place: v
  // must outlive the reader.
  RecordReader(const Json& v, std::string name, std::vector<std::string> fields);

  // The error when the value is neither an object nor an array, or an array
  // longer than the record.
  std::optional<std::string> shape_error() const;

  // The field's value, or nullptr when absent (null counts as present here;
  // the decoders decide what null means).
  const Json* field(const std::string& key) const;

  // "missing field `key`"
  static std::string missing(const std::string& key);
  // "duplicate field `key`"
  static std::string duplicate(const std::string& key);

  // Decodes the field into out. A missing field fails with missing(key) when
  // required and leaves out as it is otherwise.
  template <class T, class Decode>
  velk::Status read(const std::string& key, T& out, Decode decode, bool required) const {
    const Json* v = field(key);
    if (!v) {
      if (required) return velk::Error::invalid_input(missing(key));
      return {};
    }
    auto d = decode(*v);
    if (!d.ok()) return d.error();
    out = std::move(d).value();
    return {};
  }

 private:
  const Json& v_;
  std::string name_;
  std::vector<std::string> fields_;
};

// The arguments of one call: looks keys up in the call's object and wraps
// decoding failures in the dispatcher's sentences.
class ArgReader {
 public:
  // `duplicates` are the keys parse_args_text found given twice; an argument
  // holding one fails to decode.
  ArgReader(std::string command, const Json& args, DuplicateFields duplicates = {});

  // Required: a missing key fails with the missing-key text.
  template <class T, class Decode>
  velk::Result<T> required(const std::string& key, Decode decode) const {
    const Json* v = lookup(key);
    if (!v) return wrap(key, "command " + command_ + " missing required key " + key);
    if (auto twice = duplicate_in(key)) return wrap(key, RecordReader::duplicate(*twice));
    auto r = decode(*v);
    if (!r.ok()) return wrap(key, r.error().message);
    return std::move(r).value();
  }

  // Optional: missing or null is absent.
  template <class T, class Decode>
  velk::Result<std::optional<T>> optional(const std::string& key, Decode decode) const {
    const Json* v = lookup(key);
    if (!v) return std::optional<T>{};
    if (auto twice = duplicate_in(key)) return wrap(key, RecordReader::duplicate(*twice));
    if (v->is_null()) return std::optional<T>{};
    auto r = decode(*v);
    if (!r.ok()) return wrap(key, r.error().message);
    return std::optional<T>(std::move(r).value());
  }

  const std::string& command() const { return command_; }

 private:
  const Json* lookup(const std::string& key) const;
  std::optional<std::string> duplicate_in(const std::string& key) const;
  velk::Error wrap(const std::string& key, const std::string& detail) const;

  std::string command_;
  const Json& args_;
  DuplicateFields duplicates_;
};

}  // namespace torvel_offload
