/*
 * Turns the settings record into JSON and back through one shared field list. Reading parses the
 * text with a callback that rejects repeated keys, then walks the list and hands each key that is
 * present to the read_value overload for the field's type, which checks the type before it copies.
 * Writing walks the same list and builds the values with value_json and element_json. Faults
 * travel as exceptions inside the reader and leave settings_from_json as error results.
 */
#include "app/settings/settings_record.h"

#include <set>
#include <stdexcept>
#include <utility>

namespace offload_app::settings {
namespace {

using Json = nlohmann::ordered_json;

// Raised inside the reader; turned into the unparsable result at its edge.
struct ReadFault : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One place that names the 35 keys in file order, for the reader and the writer.
template <class S, class Visit>
void visit_fields(S& s, Visit&& visit) {
  // S is deduced as const for the writer and non-const for the reader, so one list serves both. A
  // field missing here would be neither read nor saved. The order of these calls becomes the file
  // order, because ordered_json keeps insertion order.
  visit("destinations", s.destinations);
  visit("clients", s.clients);
  visit("projects", s.projects);
  visit("ntfy_topic", s.ntfy_topic);
  visit("update_check", s.update_check);
  visit("last_update_check", s.last_update_check);
  visit("card_log", s.card_log);
  visit("setup_done", s.setup_done);
  visit("seen_features", s.seen_features);
  visit("latest_seen", s.latest_seen);
  visit("latest_url", s.latest_url);
  visit("auto_queue", s.auto_queue);
  visit("queue_mode", s.queue_mode);
  visit("cards_at_a_time", s.cards_at_a_time);
  visit("date_format", s.date_format);
  visit("hidden_drives", s.hidden_drives);
  visit("fake_format", s.fake_format);
  visit("wrapped_cards", s.wrapped_cards);
  visit("installers_offered", s.installers_offered);
  visit("wrap_single_copy", s.wrap_single_copy);
  visit("layout_preset", s.layout_preset);
  visit("theme", s.theme);
  visit("surface", s.surface);
  visit("custom_layout_name", s.custom_layout_name);
  visit("custom_layout_pattern", s.custom_layout_pattern);
  visit("custom_layouts", s.custom_layouts);
  visit("hidden_layouts", s.hidden_layouts);
  visit("usual_destinations", s.usual_destinations);
  visit("card_contents", s.card_contents);
  visit("updates_email", s.updates_email);
  visit("updates_asked", s.updates_asked);
  visit("verified_offloads", s.verified_offloads);
  visit("rated", s.rated);
  visit("rate_asked_at", s.rate_asked_at);
  visit("report_paper", s.report_paper);
}

// Does not return, so callers carry on as if the type were right. A text in a flag gives, for
// example, "key `rated`: expected true or false, found string".
[[noreturn]] void wrong_type(std::string_view key, const Json& value, std::string_view expected) {
  throw ReadFault("key `" + std::string(key) + "`: expected " + std::string(expected) + ", found " +
                  value.type_name());
}

void read_value(std::string_view key, const Json& v, std::string& out) {
  if (!v.is_string()) wrong_type(key, v, "a string");
  out = v.get<std::string>();
}

void read_value(std::string_view key, const Json& v, bool& out) {
  if (!v.is_boolean()) wrong_type(key, v, "true or false");
  out = v.get<bool>();
}

void read_value(std::string_view key, const Json& v, std::uint64_t& out) {
  // Only non-negative integers that fit 64 bits; 1.0, 1e3 and -1 are refused.
  if (!v.is_number_unsigned()) wrong_type(key, v, "a non-negative whole number");
  // The parser turns a whole number too big for 64 bits, such as 18446744073709551616, into a
  // floating-point value, so the check above refuses it and nothing wraps here.
  out = v.get<std::uint64_t>();
}

// The result refers into the parsed tree and is valid only while that tree lives. The list name
// passed as `record` serves only the message.
const Json& required(std::string_view record, const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) {
    throw ReadFault("an entry of `" + std::string(record) + "` lacks the key `" + key + "`");
  }
  return *it;
}

void read_element(std::string_view key, const Json& v, HiddenDrive& out) {
  read_value("key", required(key, v, "key"), out.key);
  read_value("label", required(key, v, "label"), out.label);
}

void read_element(std::string_view key, const Json& v, WrappedCard& out) {
  read_value("label", required(key, v, "label"), out.label);
  read_value("size_bytes", required(key, v, "size_bytes"), out.size_bytes);
  read_value("content", required(key, v, "content"), out.content);
  read_value("wrapped_at", required(key, v, "wrapped_at"), out.wrapped_at);
  // Entries without this key keep the false of a fresh item; a key that is present still has to
  // hold a boolean.
  if (auto it = v.find("no_backup"); it != v.end()) read_value("no_backup", *it, out.no_backup);
}

void read_element(std::string_view key, const Json& v, CustomLayout& out) {
  read_value("name", required(key, v, "name"), out.name);
  read_value("pattern", required(key, v, "pattern"), out.pattern);
}

void read_element(std::string_view key, const Json& v, std::string& out) { read_value(key, v, out); }

// Reads a list, and one bad element throws and ends the whole read, so entries are not dropped
// silently. The read_element overloads have to stand above this template: argument-dependent
// lookup does not search the unnamed namespace, so one declared later would not be found.
template <class T>
void read_value(std::string_view key, const Json& v, std::vector<T>& out) {
  if (!v.is_array()) wrong_type(key, v, "a list");
  out.clear();
  for (const Json& element : v) {
    T item{};
    // Records must be objects before their keys are looked up; a string element gets its type
    // check in read_value instead.
    if constexpr (!std::is_same_v<T, std::string>) {
      if (!element.is_object()) wrong_type(key, element, "an object in the list");
    }
    read_element(key, element, item);
    out.push_back(std::move(item));
  }
}

// The element_json overloads mirror read_element and use the same key names, so a renamed key has
// to change in both.
Json element_json(const std::string& s) { return s; }
Json element_json(const HiddenDrive& d) {
  Json j = Json::object();
  j["key"] = d.key;
  j["label"] = d.label;
  return j;
}
Json element_json(const WrappedCard& c) {
  Json j = Json::object();
  j["label"] = c.label;
  j["size_bytes"] = c.size_bytes;
  j["content"] = c.content;
  j["wrapped_at"] = c.wrapped_at;
  j["no_backup"] = c.no_backup;
  return j;
}
Json element_json(const CustomLayout& l) {
  Json j = Json::object();
  j["name"] = l.name;
  j["pattern"] = l.pattern;
  return j;
}

template <class T>
Json value_json(const T& v) {
  return v;
}
// More specialised than the template above, so it wins for lists; an empty list is written as []
// and not left out.
template <class T>
Json value_json(const std::vector<T>& list) {
  Json j = Json::array();
  for (const T& item : list) j.push_back(element_json(item));
  return j;
}

// Parses one JSON value, refusing any object that names a key twice (the
// library would otherwise keep the last of them silently).
Json parse_refusing_repeated_keys(std::string_view text) {
  // One set of seen keys per object still open, innermost last. {"a":{"b":1},"b":2} passes because
  // the two "b" keys fall into different sets, while {"a":1,"a":2} is refused.
  std::vector<std::set<std::string>> open_objects;
  Json::parser_callback_t refuse_repeats = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second) {
          // This leaves through Json::parse and is caught in settings_from_json.
          throw ReadFault("the key `" + parsed.get<std::string>() + "` is given twice");
        }
        break;
      default:
        break;
    }
    // Returning false would make the parser discard the value.
    return true;
  };
  return Json::parse(text.begin(), text.end(), refuse_repeats);
}

}  // namespace

velk::Result<Settings> settings_from_json(std::string_view text) {
  try {
    Json root = parse_refusing_repeated_keys(text);
    if (!root.is_object()) {
      return velk::Error::invalid_input(std::string("expected an object, found ") + root.type_name());
    }
    Settings settings;
    // The record's own default is "after", so without this line a file lacking the key would look
    // as if it had chosen that mode.
    settings.queue_mode.clear();  // a missing queue_mode is left for the load upgrade
    visit_fields(settings, [&](const char* key, auto& field) {
      if (auto it = root.find(key); it != root.end()) read_value(key, *it, field);
    });
    return settings;
  } catch (const ReadFault& fault) {
    // ReadFault does not derive from the library's exception type, so it needs its own handler.
    return velk::Error::invalid_input(fault.what());
  } catch (const nlohmann::json::exception& e) {
    return velk::Error::invalid_input(e.what());
  }
}

nlohmann::ordered_json settings_to_json(const Settings& settings) {
  Json root = Json::object();
  visit_fields(settings, [&](const char* key, const auto& field) { root[key] = value_json(field); });
  return root;
}

std::string settings_file_text(const Settings& settings) {
  // Text the caller put in the record is replaced, not refused, where it is
  // not UTF-8, so a save never fails on one odd byte.
  return settings_to_json(settings).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace offload_app::settings
