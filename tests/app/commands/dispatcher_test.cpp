/*
 * Checks how the dispatcher finds a command by name and how arguments are decoded and refused,
 * including the exact error texts. Most tests send an invocation through one of two helpers that
 * wait for the reply: one takes ready JSON, the other takes JSON text, which is needed where a
 * repeated key matters. The last test uses the argument and record readers directly, without any
 * command.
 */
#include "app/commands/dispatcher.h"

#include <gtest/gtest.h>

#include <future>

#include "app/commands/json_args.h"

namespace torvel_offload {
namespace {

// The promise lives in this frame and is captured by reference, which works because get() does not
// return before the reply has been set. A command has to reply exactly once: without a reply this
// would wait forever, and a second set_value would throw.
velk::Result<Json> call(const std::string& command, Json args) {
  std::promise<velk::Result<Json>> reply;
  auto fut = reply.get_future();
  Invocation inv;
  inv.command = command;
  inv.args = std::move(args);
  inv.resolve = [&](velk::Result<Json> r) { reply.set_value(std::move(r)); };
  dispatch_command(std::move(inv));
  return fut.get();
}

// The same, with the arguments as the JSON text the page sends.
velk::Result<Json> call_text(const std::string& command, const std::string& args_text) {
  // The text is split into the values and a record of repeated keys. The two travel separately,
  // since a parsed JSON object holds each key once and can no longer show that it was given twice.
  auto args = parse_args_text(args_text);
  if (!args) return velk::Error::invalid_input("not JSON");
  std::promise<velk::Result<Json>> reply;
  auto fut = reply.get_future();
  Invocation inv;
  inv.command = command;
  inv.args = std::move(args->values);
  inv.duplicates = std::move(args->duplicates);
  inv.resolve = [&](velk::Result<Json> r) { reply.set_value(std::move(r)); };
  dispatch_command(std::move(inv));
  return fut.get();
}

// Neither a camel-case form of run_offload nor a capital letter in pause_card is accepted, and the
// error repeats the name as it was sent.
TEST(Dispatcher, NamesMatchExactlyWithCase) {
  auto r = call("runOffload", Json::object());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "Command runOffload not found");
  EXPECT_FALSE(call("Pause_card", {{"token", "x"}}).ok());
}

TEST(Dispatcher, MissingAndMistypedArgumentsAreNamed) {
  // A missing key and a value of the wrong type give different texts, but both name the argument
  // and the command. The type error also shows the value that was sent.
  auto missing = call("pause_card", Json::object());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message,
            "invalid args `token` for command `pause_card`: command pause_card missing required key token");
  auto wrong = call("pause_card", {{"token", 5}});
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().message,
            "invalid args `token` for command `pause_card`: invalid type: integer `5`, expected a string");
  // Extra keys are ignored.
  auto extra = call("pause_card", {{"token", "none"}, {"unused", true}});
  ASSERT_TRUE(extra.ok());
  // A plain false comes from the command itself, for a token that no card has, so decoding got
  // past the extra key.
  EXPECT_EQ(*extra, Json(false));
}

// Every command's texts pass one decoder, which refuses a NUL: the system
// would cut a path or a name there and act on another one than named.
TEST(Dispatcher, ATextHoldingANulIsRefusedByEveryCommand) {
  // The length is given because a string built from the literal alone would stop at the NUL: 18
  // characters of path, the NUL and "zzz" make 22.
  const std::string cut = std::string("/tmp/velk-nul-test\0zzz", 22);
  struct Case {
    const char* command;
    const char* key;
    Json args;
  } cases[] = {
      {"destination_info", "paths", {{"paths", {cut}}}},
      {"dest_presence", "paths", {{"paths", {"/ok", cut}}}},
      {"check_archive", "path", {{"path", cut}}},
      {"hide_drive", "path", {{"path", cut}, {"label", "x"}}},
      {"hide_drive", "label", {{"path", "/ok"}, {"label", cut}}},
      {"reverse_fake_format", "handle", {{"handle", cut}}},
      {"save_ntfy_topic", "topic", {{"topic", cut}}},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, c.args);
    ASSERT_FALSE(r.ok()) << c.command;
    EXPECT_EQ(r.error().message, std::string("invalid args `") + c.key + "` for command `" + c.command +
                                     "`: invalid value: string \"/tmp/velk-nul-test\\u0000zzz\", expected a text "
                                     "without a NUL character - no path or name can hold one");
  }
}

TEST(Dispatcher, AKeyGivenTwiceIsRefused) {
  // Ends inside the open request object, after the destinations. Each case that uses it adds its
  // own last field and closes the braces; "card" is already in it, so adding it again makes the
  // duplicate.
  const std::string req_head = R"({"req": {"token": "card-1", "source": "/nonexistent", "client": "c",
      "project": "p", "date": "2026-01-02", "camera": "cam", "card": "A001", "destinations": ["/d"])";
  struct Case {
    const char* command;
    std::string args;
    std::string error;  // empty: decoded and run
  } cases[] = {
      {"pause_card", R"({"token": "a", "token": "b"})",
       "invalid args `token` for command `pause_card`: duplicate field `token`"},
      {"run_offload", req_head + R"(, "card": "A002"}})",
       "invalid args `req` for command `run_offload`: duplicate field `card`"},
      {"run_offload", req_head + R"(, "expect_card": {"serial": "1", "label": "X", "serial": "2"}}})",
       "invalid args `req` for command `run_offload`: duplicate field `serial`"},
      {"run_offload", R"({"req": ["card-1", "/s", "c", "p", "d", "cam", "A001", ["/d"], false, "", "", "",
                              {"listing": null, "listing": null}]})",
       "invalid args `req` for command `run_offload`: duplicate field `listing`"},
      // The same key in two different objects is no duplicate, nor is one in
      // an argument the command does not read.
      {"pause_card", R"({"token": "a", "x": {"token": 1, "k": {"token": 2}}, "y": {"k": 1, "k": 2}})", ""},
  };
  // Duplicates are found at different depths: in the arguments, in the request, in expect_card
  // inside it, and in an object standing as the 13th element of a request written as an array. The
  // error always names the outer argument and the inner field.
  for (const auto& c : cases) {
    auto r = call_text(c.command, c.args);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.args << ": " << r.error().message;
    } else {
      ASSERT_FALSE(r.ok()) << c.args;
      EXPECT_EQ(r.error().message, c.error) << c.args;
    }
  }
  // Text that breaks off in the middle gives no value at all, not a partly read object.
  EXPECT_FALSE(parse_args_text(R"({"token": )").has_value());
}

TEST(ArgDecoding, ValuesAndRecords) {
  Json args = {{"text", "a"}, {"flag", true}, {"count", 7}, {"neg", -1}, {"list", Json::array({"x", "y"})},
               {"nothing", nullptr}, {"rec_obj", {{"a", "1"}, {"extra", 0}}}, {"rec_arr", Json::array({"1", "2"})}};
  ArgReader a("cmd", args);
  EXPECT_EQ(*a.required<std::string>("text", decode_text), "a");
  EXPECT_EQ(*a.required<bool>("flag", decode_bool), true);
  EXPECT_EQ(*a.required<std::uint64_t>("count", decode_u64), 7u);
  // -1 is an integer and so has the right type but a value out of range: "invalid value". The
  // boolean below fails as "invalid type".
  EXPECT_EQ(a.required<std::uint64_t>("neg", decode_u64).error().message,
            "invalid args `neg` for command `cmd`: invalid value: integer `-1`, expected u64");
  EXPECT_EQ(a.required<std::string>("flag", decode_text).error().message,
            "invalid args `flag` for command `cmd`: invalid type: boolean `true`, expected a string");
  EXPECT_EQ((*a.required<std::vector<std::string>>("list", decode_text_list)).size(), 2u);
  // Optional: absent and null are both absent; present is decoded.
  EXPECT_FALSE(a.optional<std::string>("missing", decode_text)->has_value());
  EXPECT_FALSE(a.optional<std::string>("nothing", decode_text)->has_value());
  // Two steps to unwrap: first the result of decoding, then the optional inside it.
  EXPECT_EQ(**a.optional<std::string>("text", decode_text), "a");
  // Only absent and null count as not given. A value that is present with the wrong type is an
  // error and is not quietly treated as missing.
  EXPECT_FALSE(a.optional<std::string>("count", decode_text).ok());

  // The order of this list matters for records written as arrays: "b" is second here, so it is
  // read from the second element.
  std::vector<std::string> fields = {"a", "b"};
  RecordReader obj(args["rec_obj"], "struct R", fields);
  EXPECT_FALSE(obj.shape_error());
  EXPECT_EQ(*obj.field("a"), "1");
  // A field that is not there is a null pointer and no shape error; whoever reads the record
  // decides whether it was needed.
  EXPECT_EQ(obj.field("b"), nullptr);
  RecordReader arr(args["rec_arr"], "struct R", fields);
  EXPECT_FALSE(arr.shape_error());
  EXPECT_EQ(*arr.field("b"), "2");
  RecordReader bad(args["text"], "struct R", fields);
  EXPECT_EQ(*bad.shape_error(), "invalid type: string \"a\", expected struct R");
  const Json three = Json::array({1, 2, 3});
  // Three elements for two fields is a shape error, unlike an extra key in an object, which is
  // ignored.
  RecordReader too_long(three, "struct R", fields);
  EXPECT_TRUE(too_long.shape_error().has_value());
}

}  // namespace
}  // namespace torvel_offload
