/*
 * Checks how request text becomes typed records, and the exact error texts when it does not.
 * Reading has two stages: parse_json_value turns text into a JsonValue tree, and read_value turns
 * that tree into the wanted type or an error message. Records list their members in fields(), and
 * that order also governs reading from arrays. The parser keeps a list of small integers in a
 * compact JsonBytes form, and many tests here make sure that this form cannot be told apart from
 * an ordinary list once it is read. Clients may see these messages, so they are compared in full
 * or by their telling part.
 */
#include "core/request_reader.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json_writer.hpp"

namespace quorvelin::core {
namespace {

// A single optional member, so an empty object is a valid request; the record_name is what error
// messages call the struct.
struct PreferencesProbe {
  std::optional<std::string> project_id;
  static constexpr std::string_view record_name = "GetPreferencesRequest";
  static constexpr auto fields() {
    return std::tuple{field("project_id", &PreferencesProbe::project_id)};
  }
};

// The optional member comes first, so a positional request has to send null or an id there before
// the key and the value.
struct SaveProbe {
  std::optional<std::string> project_id;
  std::string preference_key;
  std::string preference_value;
  static constexpr std::string_view record_name = "SavePreferenceRequest";
  static constexpr auto fields() {
    return std::tuple{field("project_id", &SaveProbe::project_id),
                      field("preference_key", &SaveProbe::preference_key),
                      field("preference_value", &SaveProbe::preference_value)};
  }
};

struct InnerProbe {
  std::string name;
  static constexpr std::string_view record_name = "InnerRecord";
  static constexpr auto fields() { return std::tuple{field("name", &InnerProbe::name)}; }
};

// One member for each kind the reader supports. Just inner may be left out of an object; the
// others are required, and their default values do not stand in for a missing key.
struct KindsProbe {
  std::int64_t count = 0;
  std::uint32_t small = 0;
  std::int32_t panel = 0;
  double ratio = 0;
  bool flag = false;
  std::vector<std::uint8_t> bytes;
  std::optional<InnerProbe> inner;
  static constexpr std::string_view record_name = "KindsRequest";
  static constexpr auto fields() {
    return std::tuple{field("count", &KindsProbe::count),   field("small", &KindsProbe::small),
                      field("panel", &KindsProbe::panel),   field("ratio", &KindsProbe::ratio),
                      field("flag", &KindsProbe::flag),     field("bytes", &KindsProbe::bytes),
                      field("inner", &KindsProbe::inner)};
  }
};

// Runs both stages. The json passed in must parse, because the tree is read right after the check,
// which records a failure without stopping.
template <typename Record>
std::expected<Record, std::string> read(std::string_view json) {
  auto value = parse_json_value(json);
  EXPECT_TRUE(value.has_value()) << json;
  return read_value<Record>(*value);
}

// Returns the error message, or an empty string if the record was read after all, so the caller's
// comparison fails as well.
template <typename Record>
std::string failure(std::string_view json) {
  auto record = read<Record>(json);
  EXPECT_FALSE(record.has_value()) << json;
  return record ? std::string() : record.error();
}

struct RejectCase {
  const char* json;
  const char* message;
};

// The array cases differ in when they are refused: a short one is turned down for its length, and
// one that is too long is reported once the expected elements have been read. The message names
// the length that was sent, 2 for [null, 1].
TEST(request_reader, rejects_record_shapes_with_exact_messages) {
  const RejectCase cases[] = {
      {"[]", "invalid length 0, expected struct GetPreferencesRequest with 1 element"},
      {"[null, 1]", "invalid length 2, expected fewer elements in array"},
      {R"("p1")", R"(invalid type: string "p1", expected struct GetPreferencesRequest)"},
      {"null", "invalid type: null, expected struct GetPreferencesRequest"},
      {"true", "invalid type: boolean `true`, expected struct GetPreferencesRequest"},
      {"5", "invalid type: integer `5`, expected struct GetPreferencesRequest"},
      {"-5", "invalid type: integer `-5`, expected struct GetPreferencesRequest"},
      {"1.5", "invalid type: floating point `1.5`, expected struct GetPreferencesRequest"},
      {R"({"project_id": 7})", "invalid type: integer `7`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(failure<PreferencesProbe>(c.json), c.message);
  }
}

// When several required fields are missing, the first in record order is named: {} reports
// preference_key, and project_id is passed over because it is optional. A repeated known key is an
// error here, although find_member accepts one.
TEST(request_reader, rejects_fields_with_exact_messages) {
  const RejectCase cases[] = {
      {R"({"preference_key": "theme"})", "missing field `preference_value`"},
      {R"({})", "missing field `preference_key`"},
      {R"({"preference_key": "a", "preference_key": "b", "preference_value": "c"})",
       "duplicate field `preference_key`"},
      {R"({"preference_key": null, "preference_value": "c"})",
       "invalid type: null, expected a string"},
      {R"({"preference_key": ["a"], "preference_value": "c"})",
       "invalid type: sequence, expected a string"},
      {R"({"preference_key": {}, "preference_value": "c"})",
       "invalid type: map, expected a string"},
      {R"([null, "theme"])", "invalid length 2, expected struct SavePreferenceRequest with 3 elements"},
      // A short array is refused before any element is read.
      {R"([1, "theme"])", "invalid length 2, expected struct SavePreferenceRequest with 3 elements"},
      {R"([null, "a", "b", "c"])", "invalid length 4, expected fewer elements in array"},
      {R"({"preference_key": "a\"b\\", "preference_value": 1})",
       "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(failure<SaveProbe>(c.json), c.message);
  }
}

// The wording tells two failures apart. A wrong kind is an "invalid type", so 1.0 is refused for
// an integer although it is whole; an integer outside the range is an "invalid value", such as
// 3000000000 against the i32 limit of 2147483647, or 256 against the u8 limit of 255.
TEST(request_reader, rejects_values_of_the_wrong_kind_or_range) {
  const RejectCase cases[] = {
      {R"({"count": 1.0, "small": 1, "panel": 1, "ratio": 1, "flag": true, "bytes": []})",
       "invalid type: floating point `1.0`, expected i64"},
      {R"({"count": 1, "small": -1, "panel": 1, "ratio": 1, "flag": true, "bytes": []})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"count": 1, "small": 1, "panel": 3000000000, "ratio": 1, "flag": true, "bytes": []})",
       "invalid value: integer `3000000000`, expected i32"},
      {R"({"count": 1, "small": 1, "panel": 1, "ratio": "x", "flag": true, "bytes": []})",
       R"(invalid type: string "x", expected f64)"},
      {R"({"count": 1, "small": 1, "panel": 1, "ratio": 1, "flag": "yes", "bytes": []})",
       R"(invalid type: string "yes", expected a boolean)"},
      {R"({"count": 1, "small": 1, "panel": 1, "ratio": 1, "flag": true, "bytes": [1, 256]})",
       "invalid value: integer `256`, expected u8"},
      {R"({"count": 1, "small": 1, "panel": 1, "ratio": 1, "flag": true, "bytes": {}})",
       "invalid type: map, expected a sequence"},
      {R"({"count": 1, "small": 1, "panel": 1, "ratio": 1, "flag": true, "bytes": [], "inner": "x"})",
       R"(invalid type: string "x", expected struct InnerRecord)"},
      {R"({"count": 1, "small": 1, "panel": 1, "ratio": 1, "flag": true, "bytes": [], "inner": {}})",
       "missing field `name`"},
      {R"({"count": 18446744073709551615, "small": 1, "panel": 1, "ratio": 1, "flag": true, "bytes": []})",
       "invalid value: integer `18446744073709551615`, expected i64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(failure<KindsProbe>(c.json), c.message);
  }
}

TEST(request_reader, reads_objects_and_arrays_in_record_order) {
  // A missing key and an explicit null both leave an optional member empty.
  auto empty = read<PreferencesProbe>("{}");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->project_id);
  auto positional_null = read<PreferencesProbe>("[null]");
  ASSERT_TRUE(positional_null);
  EXPECT_FALSE(positional_null->project_id);

  // Extra keys are skipped whatever they hold; text arrives exactly as sent.
  auto save = read<SaveProbe>(
      R"({"extra": {"deep": [1, {"x": null}]}, "preference_value": " Dark é ",
          "project_id": null, "preference_key": "Theme", "preference_key2": 5})");
  ASSERT_TRUE(save) << save.error();
  EXPECT_FALSE(save->project_id);
  EXPECT_EQ(save->preference_key, "Theme");
  EXPECT_EQ(save->preference_value, " Dark é ");

  // Without keys, the elements go to the members in the order of fields(): p1 to project_id, k to
  // preference_key and v to preference_value.
  auto positional = read<SaveProbe>(R"(["p1", "k", "v"])");
  ASSERT_TRUE(positional);
  EXPECT_EQ(positional->project_id, "p1");
  EXPECT_EQ(positional->preference_value, "v");
}

TEST(request_reader, reads_every_field_kind) {
  // Uses the limits of the ranges: the lowest i64, the highest u32, and 0 and 255 for bytes. The
  // ratio is sent as the integer 2, as a double member takes integers while an integer member
  // refuses 1.0.
  auto kinds = read<KindsProbe>(
      R"({"count": -9223372036854775808, "small": 4294967295, "panel": -3, "ratio": 2,
          "flag": false, "bytes": [0, 255], "inner": {"name": "n"}})");
  ASSERT_TRUE(kinds) << kinds.error();
  EXPECT_EQ(kinds->count, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(kinds->small, 4294967295u);
  EXPECT_EQ(kinds->panel, -3);
  EXPECT_DOUBLE_EQ(kinds->ratio, 2.0);
  EXPECT_EQ(kinds->bytes, (std::vector<std::uint8_t>{0, 255}));
  ASSERT_TRUE(kinds->inner);
  EXPECT_EQ(kinds->inner->name, "n");
}

TEST(request_reader, byte_lists_read_like_any_other_list) {
  auto compact = read<std::vector<std::uint8_t>>("[0, 7, 255]");
  ASSERT_TRUE(compact);
  EXPECT_EQ(*compact, (std::vector<std::uint8_t>{0, 7, 255}));
  // The values 300 and -1 do not fit a byte, so this list takes the ordinary path, while the one
  // above can be held as bytes.
  auto widened = read<std::vector<std::int32_t>>("[1, 2, 300, -1]");
  ASSERT_TRUE(widened);
  EXPECT_EQ(*widened, (std::vector<std::int32_t>{1, 2, 300, -1}));
  // A list that was kept as bytes must still fail as if it had separate elements, with the first
  // offending integer named in the message.
  EXPECT_EQ(failure<std::vector<std::string>>("[1, 2]"), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(failure<std::vector<std::uint8_t>>(R"([1, "x"])"), R"(invalid type: string "x", expected u8)");
  EXPECT_EQ(failure<PreferencesProbe>("[1]"), "invalid type: integer `1`, expected a string");
  // The first element fails before the excess length is noticed; compare [null, 1] above, where
  // the first element is fine and the length is reported.
  EXPECT_EQ(failure<PreferencesProbe>("[1, 2]"), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(failure<std::string>("[1]"), "invalid type: sequence, expected a string");
  // An empty list gives an empty vector and no error.
  auto empty = read<std::vector<std::uint8_t>>("[]");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// The tree as text, byte lists written as their numbers, to compare with nlohmann's reading.
std::string render(const JsonValue& value) {
  // One overload for each alternative of the variant, so that std::visit covers the whole tree.
  // Arrays and members call render() again for their children.
  struct Render {
    std::string operator()(std::nullptr_t) const { return "null"; }
    std::string operator()(bool flag) const { return flag ? "true" : "false"; }
    std::string operator()(std::int64_t number) const { return std::to_string(number); }
    std::string operator()(std::uint64_t number) const { return std::to_string(number); }
    // Doubles go through the project's own number writer, so for the numbers tested below both
    // writers must agree: 1e2 has to come out as 100.0 on either side.
    std::string operator()(double number) const { return format_json_number(number); }
    std::string operator()(const std::string& text) const {
      return nlohmann::ordered_json(text).dump();
    }
    std::string operator()(const JsonArray& elements) const {
      std::string out = "[";
      // Only the opening bracket is there before the first element, so a size above 1 means a
      // comma is due.
      for (const auto& element : elements) out += (out.size() > 1 ? "," : "") + render(element);
      return out + "]";
    }
    std::string operator()(const JsonMembers& members) const {
      std::string out = "{";
      for (const auto& [key, member] : members) {
        out += (out.size() > 1 ? "," : "") + nlohmann::ordered_json(key).dump() + ":" + render(member);
      }
      return out + "}";
    }
    // Expanding first sends byte lists down the JsonArray path, so both forms of a list give the
    // same text.
    std::string operator()(const JsonBytes& bytes) const { return (*this)(expand_bytes(bytes)); }
  };
  return std::visit(Render{}, value.value);
}

// The texts aim at places where a quick scan for byte lists could go astray: brackets inside
// strings and keys, escaped quotes and backslashes, odd whitespace, numbers with fractions or
// exponents, values above 255, and lists within lists.
TEST(request_reader, byte_lists_read_quickly_give_the_same_tree) {
  const char* texts[] = {
      R"({"a":[1,2,3],"b":"[4,5]","c":[[6],[300],[7, 8]],"d":[]})",
      R"(["x\"[1]", [0, 10, 255], "\\", [9]])",
      "[ 1 ,\n\t2\r, 3 ]",
      "[1.5, 2]",
      "[2, 1e2]",
      "[-0, 1]",
      "[256]",
      "[1, [2, [3]], 4]",
      R"({"k[1]": [5], "[": "]"})",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    auto tree = parse_json_value(text);
    ASSERT_TRUE(tree);
    // The ordered variant keeps the keys as sent, so a changed order would show up as well as a
    // changed value.
    EXPECT_EQ(render(*tree), nlohmann::ordered_json::parse(text).dump());
  }
  // Here the form itself is checked. [1,2] is held as bytes, while one element that does not fit,
  // 256 or 0.5, makes the whole list an ordinary array.
  auto listed = parse_json_value(R"({"a":[1,2],"b":[1,256],"c":[0.5]})");
  ASSERT_TRUE(listed);
  EXPECT_TRUE(std::holds_alternative<JsonBytes>(find_member(*listed, "a")->value));
  EXPECT_TRUE(std::holds_alternative<JsonArray>(find_member(*listed, "b")->value));
  EXPECT_TRUE(std::holds_alternative<JsonArray>(find_member(*listed, "c")->value));
}

// Reading byte lists quickly must not loosen the grammar: leading zeros, stray or missing commas,
// unclosed lists and strings, text after the end, and a list where a key belongs are refused.
TEST(request_reader, byte_lists_in_text_that_is_not_json_are_still_refused) {
  for (const char* text : {"[01]", "[1,]", "[1 2]", "[1,2", R"({"a":"[1,2]})", "[1,2]x", "[1,2]]",
                           "[[1,2]", "{[1]}"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_json_value(text).has_value());
  }
}

// This lookup works on the raw tree, which keeps repeated keys, and yields the value 2 sent last.
// An absent key gives a null pointer, so callers must test the result before using it.
TEST(request_reader, find_member_takes_the_last_of_repeated_keys) {
  auto value = parse_json_value(R"({"request": 1, "request": 2})");
  ASSERT_TRUE(value);
  const JsonValue* found = find_member(*value, "request");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(read_value<std::int64_t>(*found), 2);
  EXPECT_EQ(find_member(*value, "other"), nullptr);
  EXPECT_FALSE(parse_json_value("{\"a\":").has_value());
}

}  // namespace
}  // namespace quorvelin::core

namespace quorvelin::core {
namespace {

// The limit bounds how deep the parser goes, so hostile or broken input ends in an error and not
// in an exhausted stack.
TEST(request_reader, refuses_nesting_deeper_than_the_limit_without_crashing) {
  // Opens and closes the given number of arrays, so a depth of 2 gives [[]].
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  // Exactly max_json_depth levels are still accepted, and one more is refused, which pins the
  // limit from both sides.
  EXPECT_TRUE(parse_json_value(nested(max_json_depth)));
  const auto refused = parse_json_value(nested(max_json_depth + 1));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("recursion limit exceeded"), std::string::npos);
  // A million levels would be likely to overflow the stack if the parser went down them before
  // checking the depth.
  EXPECT_FALSE(parse_json_value(nested(1'000'000)));
}

}  // namespace
}  // namespace quorvelin::core
