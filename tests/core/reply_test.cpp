/*
 * Checks that replies are written as compact JSON with their fields in declared order, and that
 * request ids are fresh. A record can describe itself in two ways: a static fields() list of names
 * and member pointers, as SlideProbe and DeckProbe do, or a write() method that drives an
 * ObjectWriter, as ReplyProbe does. write_reply accepts both, and nested records, optionals and
 * vectors are written by the same rules.
 */
#include "core/reply.hpp"

#include <set>
#include <tuple>

#include <gtest/gtest.h>

namespace quorvelin::core {
namespace {

struct SlideProbe {
  std::string id;
  std::optional<std::string> title;
  // Each entry ties a JSON key to a member, and the order of the tuple is the order in the output.
  static constexpr auto fields() {
    return std::tuple{field("id", &SlideProbe::id), field("title", &SlideProbe::title)};
  }
};

enum class Shade { Light, Dark };
// This stands in the namespace of Shade so that argument-dependent lookup can find it from the
// reply templates, which were declared earlier.
std::string_view enum_text(Shade shade) { return shade == Shade::Light ? "Light" : "Dark"; }

// Declared out of alphabetical order: a reply keeps the order of its declaration.
struct DeckProbe {
  std::string request_id;
  Shade shade = Shade::Light;
  std::optional<SlideProbe> cover;
  // An empty element is written as null in its place and is not dropped, so positions in the list
  // hold.
  std::vector<std::optional<SlideProbe>> pages;
  static constexpr auto fields() {
    return std::tuple{field("request_id", &DeckProbe::request_id),
                      field("shade", &DeckProbe::shade), field("cover", &DeckProbe::cover),
                      field("pages", &DeckProbe::pages)};
  }
};

// Holds one member for each kind of value a reply writes, with an empty optional and an empty
// vector among them.
struct ReplyProbe {
  std::string request_id;
  std::int64_t priority = 0;
  std::uint32_t count = 0;
  double whole = 0;
  double fraction = 0;
  double not_finite = 0;
  bool locked = false;
  std::optional<std::string> missing;
  std::string text;
  std::vector<SlideProbe> slides;
  std::vector<std::string> none;
  std::string stored_result;
  // The order of these calls is the order of the keys. RawJson puts stored_result into the reply
  // as it stands, so it must already be valid JSON, and its key differs from the member's name.
  void write(ObjectWriter& out) const {
    out.field("request_id", request_id)
        .field("priority", priority)
        .field("count", count)
        .field("whole", whole)
        .field("fraction", fraction)
        .field("not_finite", not_finite)
        .field("locked", locked)
        .field("missing", missing)
        .field("text", text)
        .field("slides", slides)
        .field("none", none)
        .field("result", RawJson{stored_result});
  }
};

TEST(reply, writes_fields_in_record_order_compactly) {
  // Designated initializers must follow the order of declaration. The count of 4000000000 is above
  // the signed 32-bit maximum, so it would turn negative if it were narrowed to int.
  ReplyProbe reply{
      .request_id = "req_x",
      .priority = -3,
      .count = 4000000000u,
      .whole = 8.0,
      .fraction = 0.1,
      .not_finite = std::numeric_limits<double>::infinity(),
      .locked = true,
      .missing = std::nullopt,
      .text = "q\"b\\\b\t\n\f\r\x01\x1f é",
      .slides = {{"s1", "Chart"}, {"s2", std::nullopt}},
      .none = {},
      .stored_result = R"({"b":1,"a":[1.50,"x"]})",
  };
  // In the result, b stays before a and 1.50 keeps its zero, which parsing and writing it again
  // would change. The é is written as itself, while control characters are escaped.
  EXPECT_EQ(write_reply(reply),
            R"({"request_id":"req_x","priority":-3,"count":4000000000,"whole":8.0,)"
            R"("fraction":0.1,"not_finite":null,"locked":true,"missing":null,)"
            R"("text":"q\"b\\\b\t\n\f\r\u0001\u001f é",)"
            R"("slides":[{"id":"s1","title":"Chart"},{"id":"s2","title":null}],"none":[],)"
            R"("result":{"b":1,"a":[1.50,"x"]}})");
}

TEST(reply, records_are_written_from_their_declared_fields) {
  const DeckProbe none{"req_y", Shade::Dark, std::nullopt, {}};
  EXPECT_EQ(write_reply(none), R"({"request_id":"req_y","shade":"Dark","cover":null,"pages":[]})");
  // The quote in the cover's id shows that strings inside nested records are escaped too.
  const DeckProbe some{"req_z", Shade::Light, SlideProbe{"c\"1", std::nullopt},
                       {SlideProbe{"p1", "Plan"}, std::nullopt}};
  EXPECT_EQ(write_reply(some),
            R"({"request_id":"req_z","shade":"Light","cover":{"id":"c\"1","title":null},)"
            R"("pages":[{"id":"p1","title":"Plan"},null]})");
}

TEST(reply, request_ids_are_fresh_prefixed_uuid_v4) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string id = new_request_id();
    // The prefix takes 4 characters and the UUID 36, so the version and variant digits sit 4
    // places further on than in a bare UUID.
    ASSERT_EQ(id.size(), 40u);
    EXPECT_TRUE(id.starts_with("req_"));
    EXPECT_EQ(id[4 + 14], '4');
    EXPECT_NE(std::string_view("89ab").find(id[4 + 19]), std::string_view::npos);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
}  // namespace quorvelin::core
