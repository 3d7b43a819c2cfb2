/*
 * Answers the page's requests to preview a folder layout and to change the layout settings. Each
 * handler decodes its arguments first and returns the first error before any setting is touched.
 * The handlers that write do their checks and their change inside one settings::modify callback,
 * and the lists they reply with come from that callback's result. A saved layout is chosen through
 * the text "custom:" plus its name, so saving, deleting and choosing have to agree on the exact
 * stored name.
 */
#include "app/commands/layout_commands.h"

#include <algorithm>
#include <array>

#include "app/commands/command_reply.h"
#include "app/settings/settings_store.h"
#include "engine/card/layout_record.h"
#include "common/text.h"
#include "common/white_space.h"

namespace torvel_offload {
namespace {

namespace settings = offload_app::settings;
using offload_core::layout::LayoutTemplate;
using offload_core::layout::LayoutValues;
using settings::CustomLayout;
using settings::Settings;

// Counted in code points, not bytes: 24 characters of four bytes each take 96 bytes.
constexpr std::size_t kNameChars = 24;
// Marks a layout_preset that names a saved layout, so "custom:Weddings" stands for the layout
// "Weddings". Built-in presets are stored bare.
constexpr std::string_view kCustomPrefix = "custom:";
// The built-in layouts in the picker's order.
constexpr std::array<std::string_view, 3> kBuiltIns = {"full", "noclient", "simple"};
// Names a saved layout may not take (compared in ASCII lower case).
constexpr std::array<std::string_view, 6> kReservedNames = {"new", "full", "simple", "custom", "noclient", "no client"};

Json layouts_json(const std::vector<CustomLayout>& layouts) {
  Json out = Json::array();
  for (const CustomLayout& l : layouts) out.push_back(Json{{"name", l.name}, {"pattern", l.pattern}});
  return out;
}

velk::Result<Json> render_layout(const ArgReader& a, const std::shared_ptr<EventSink>&) {
  auto pattern = a.required<std::string>("pattern", decode_text);
  if (!pattern.ok()) return pattern.error();
  auto fields = a.required<LayoutValues>("fields", decode_layout_fields);
  if (!fields.ok()) return fields.error();
  auto parsed = LayoutTemplate::parse(*pattern);
  if (!parsed.ok()) return parsed.error();
  // The run's own naming rules: the preview never shows a folder that a run
  // with these values would refuse to make, and refuses with the run's words.
  if (auto refused = offload_core::card::check_preview_names(*parsed, *fields); !refused) return refused.error();
  Json reply = Json::object();
  reply["levels"] = parsed->render_levels(*fields);
  reply["description"] = parsed->describe();
  // The parser's text of the pattern, not the raw argument; save_custom_layout stores the same
  // form.
  reply["pattern"] = parsed->pattern();
  return reply;
}

// Adds a layout, or changes the one named by "replace", and makes it the chosen preset. Replies
// with the whole list of saved layouts after the change.
velk::Result<Json> save_custom_layout(const ArgReader& a, const std::shared_ptr<EventSink>&) {
  auto typed_name = a.required<std::string>("name", decode_text);
  if (!typed_name.ok()) return typed_name.error();
  auto pattern = a.required<std::string>("pattern", decode_text);
  if (!pattern.ok()) return pattern.error();
  auto replace_arg = a.optional<std::string>("replace", decode_text);
  if (!replace_arg.ok()) return replace_arg.error();
  // The exact stored name of the layout being edited. A missing argument and an empty text both
  // mean a new layout.
  const std::string replace = replace_arg->value_or("");

  auto parsed = LayoutTemplate::parse(*pattern);
  if (!parsed.ok()) return parsed.error();
  // The later checks use the name as it will be stored, not as typed: "  Full " is trimmed to
  // "Full", lowered to "full" and refused as reserved.
  const std::string name = stored_layout_name(*typed_name);
  if (name.empty()) return velk::Error::invalid_input("give the layout a name");
  const std::string lower = velk::ascii_lower(name);
  if (std::find(kReservedNames.begin(), kReservedNames.end(), lower) != kReservedNames.end())
    return velk::Error::invalid_input("'" + name + "' is already a built-in preset - choose another name");

  CustomLayout entry{name, parsed->pattern()};
  auto stored = settings::modify([&](Settings& s) -> velk::Result<std::vector<CustomLayout>> {
    // When editing, the layout being edited may keep its name in another case.
    for (const CustomLayout& l : s.custom_layouts) {
      // The edited layout is found by exact name, while clashes ignore ASCII case: a new "wedding"
      // is refused beside a stored "Wedding". The loop goes through the list before anything in it
      // changes, so a refusal leaves s as it was.
      bool is_edited = !replace.empty() && l.name == replace;
      if (!is_edited && velk::ascii_iequals(l.name, name))
        return velk::Error::invalid_input("a layout called '" + name + "' already exists - choose another name");
    }
    // An edited layout keeps its place in the list. If no layout has the name in "replace", the
    // entry is added at the end instead of being refused.
    auto edited = replace.empty() ? s.custom_layouts.end()
                                  : std::find_if(s.custom_layouts.begin(), s.custom_layouts.end(),
                                                 [&](const CustomLayout& l) { return l.name == replace; });
    if (edited != s.custom_layouts.end()) {
      *edited = entry;
    } else {
      s.custom_layouts.push_back(entry);
    }
    // Set after an edit too: a preset that pointed at the old name would match no layout once the
    // entry is renamed.
    s.layout_preset = std::string(kCustomPrefix) + name;
    return s.custom_layouts;
  });
  if (!stored.ok()) return stored.error();
  return layouts_json(*stored);
}

velk::Result<Json> delete_custom_layout(const ArgReader& a, const std::shared_ptr<EventSink>&) {
  auto name = a.required<std::string>("name", decode_text);
  if (!name.ok()) return name.error();
  auto stored = settings::modify([&](Settings& s) -> velk::Result<std::vector<CustomLayout>> {
    // Matches the exact name, case included. A name that is not stored removes nothing and still
    // gets the current list as its reply.
    std::erase_if(s.custom_layouts, [&](const CustomLayout& l) { return l.name == *name; });
    // Without this the preset would go on naming a layout that is gone. A preset that names
    // another layout is kept.
    if (s.layout_preset == std::string(kCustomPrefix) + *name) s.layout_preset = "full";
    return s.custom_layouts;
  });
  if (!stored.ok()) return stored.error();
  return layouts_json(*stored);
}

velk::Result<Json> set_hidden_layouts(const ArgReader& a, const std::shared_ptr<EventSink>&) {
  auto names = a.required<std::vector<std::string>>("names", decode_text_list);
  if (!names.ok()) return names.error();
  auto stored = settings::modify([&](Settings& s) -> velk::Result<std::vector<std::string>> {
    std::vector<std::string> hidden;
    // Walking the built-ins instead of the argument keeps the picker's order and drops unknown and
    // repeated names: "simple", "full", "x", "full" is stored as "full", "simple".
    for (std::string_view built_in : kBuiltIns)
      if (std::find(names->begin(), names->end(), built_in) != names->end()) hidden.emplace_back(built_in);
    s.hidden_layouts = hidden;
    return hidden;
  });
  if (!stored.ok()) return stored.error();
  return Json(*stored);
}

velk::Result<Json> set_layout_preset(const ArgReader& a, const std::shared_ptr<EventSink>&) {
  auto preset = a.required<std::string>("preset", decode_text);
  if (!preset.ok()) return preset.error();
  return null_reply(settings::modify([&](Settings& s) -> velk::Status {
    if (std::find(kBuiltIns.begin(), kBuiltIns.end(), *preset) != kBuiltIns.end()) {
      s.layout_preset = *preset;
    } else if (preset->starts_with(kCustomPrefix)) {
      const std::string saved = preset->substr(kCustomPrefix.size());
      bool exists = std::any_of(s.custom_layouts.begin(), s.custom_layouts.end(),
                                [&](const CustomLayout& l) { return l.name == saved; });
      // A custom preset is stored only while its layout exists, compared by exact name.
      if (!exists) return velk::Error::invalid_input("there is no saved layout called '" + saved + "'");
      s.layout_preset = *preset;
    } else {
      // Any other text, the empty one included, chooses "full" and is not an error.
      s.layout_preset = "full";
    }
    return {};
  }));
}

}  // namespace

velk::Result<LayoutValues> decode_layout_fields(const Json& v) {
  // The order matters twice: it is the order of the array form, and each index picks the member in
  // `targets` that receives the value. Change both lists together.
  static const std::vector<std::string> kFields = {"client", "project", "date", "camera", "card", "label"};
  RecordReader record(v, "struct LayoutFields", kFields);
  if (auto bad = record.shape_error()) return velk::Error::invalid_input(*bad);
  LayoutValues values;
  std::string* targets[] = {&values.client, &values.project, &values.date,
                            &values.camera, &values.card,    &values.label};
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    const Json* field = record.field(kFields[i]);
    // A missing key leaves its value empty.
    if (field == nullptr) continue;
    auto text = decode_text(*field);
    if (!text.ok()) return text.error();
    *targets[i] = std::move(*text);
  }
  return values;
}

std::string stored_layout_name(std::string_view typed) {
  std::string_view trimmed = velk::trim_white_space(typed);
  // `end` counts bytes while `chars` counts code points, so the cut falls between characters: 30
  // characters of two bytes each stop at chars 24 with end 48.
  std::size_t end = 0;
  for (std::size_t chars = 0; end < trimmed.size() && chars < kNameChars; ++chars) {
    std::size_t len = 1;
    velk::decode_utf8_at(trimmed, end, &len);
    end += len;
  }
  return std::string(trimmed.substr(0, end));
}

void add_layout_commands(CommandTable& table) {
  table["render_layout"] = {CommandKind::Sync, render_layout};
  table["save_custom_layout"] = {CommandKind::Sync, save_custom_layout};
  table["delete_custom_layout"] = {CommandKind::Sync, delete_custom_layout};
  table["set_hidden_layouts"] = {CommandKind::Sync, set_hidden_layouts};
  table["set_layout_preset"] = {CommandKind::Sync, set_layout_preset};
}

}  // namespace torvel_offload
