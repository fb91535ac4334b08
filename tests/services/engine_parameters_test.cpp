/*
 * Feeds JSON parameter texts to the readers of engine parameters and compares each answer with the
 * expected one. The id and scenario readers answer with a value or the error held in `invalid`,
 * while the chunking config reader answers with plain text and turns an unreadable or missing
 * config into {}. Readable and broken texts go through the same calls, so a change in how strictly
 * text is parsed shows up here.
 */
#include "services/engine_parameters.hpp"

#include <gtest/gtest.h>

namespace quorvelin::services {
namespace {

const core::AppError invalid(core::ErrorCode::ENGINE_INVALID_PARAMETERS);

TEST(EngineParameters, IdReaders) {
  struct Case {
    const char* parameters;
    std::optional<std::string> expected;  // none: ENGINE_INVALID_PARAMETERS
  };
  const Case cases[] = {
      {R"({"KEY": "b1"})", "b1"},
      {R"({"KEY": ""})", ""},
      {R"({"KEY": "first", "other": 1, "KEY": "last"})", "last"},
      {" {\"KEY\": \"b1\"} \n\t", "b1"},
      {R"({"KEY": 7})", std::nullopt},
      {R"({"KEY": null})", std::nullopt},
      {R"({"KEY": ["b1"]})", std::nullopt},
      {R"({"key": "b1"})", std::nullopt},
      {"{}", std::nullopt},
      {"[]", std::nullopt},
      {R"("b1")", std::nullopt},
      {"not json", std::nullopt},
      {R"({"KEY": "b1"} x)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // Both id readers share the table: KEY is replaced by the name under test, so {"KEY": "b1"} is
    // read once as {"baseline_id": "b1"} and once as {"cost_period_id": "b1"}.
    for (const std::string key : {"baseline_id", "cost_period_id"}) {
      std::string parameters = c.parameters;
      // One row holds KEY twice, so a single replacement would not do. The loop ends because
      // neither name contains KEY in capitals, and the row with a lowercase key stays as it is and
      // stands for a missing name.
      for (auto at = parameters.find("KEY"); at != std::string::npos; at = parameters.find("KEY")) {
        parameters.replace(at, 3, key);
      }
      SCOPED_TRACE(parameters);
      const auto read = key == "baseline_id" ? parse_baseline_id_param(parameters)
                                             : parse_cost_period_id_param(parameters);
      if (c.expected) {
        EXPECT_EQ(read, *c.expected);
      } else {
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), invalid);
        EXPECT_FALSE(read.error().detail().has_value());
      }
    }
  }
}

TEST(EngineParameters, ScenarioIsWrittenBackCompactWithSortedKeys) {
  // The later "a" replaces the earlier one, so null is left and the list is gone.
  EXPECT_EQ(parse_scenario_param(R"({"scenario": {"z": 1, "a": [1.0, "x"], "a": null}})"),
            R"({"a":null,"z":1})");
  EXPECT_EQ(parse_scenario_param(R"({"scenario": 5})"), "5");
  EXPECT_EQ(parse_scenario_param(R"({"scenario": {"d": 8.0}})"), R"({"d":8.0})");
  for (const char* parameters : {"{}", "[]", "null", "nope", R"({"scenario": 1} 2)"}) {
    SCOPED_TRACE(parameters);
    EXPECT_EQ(parse_scenario_param(parameters), std::unexpected(invalid));
  }
}

TEST(EngineParameters, ChunkingConfigFallsBackToAnEmptyObject) {
  struct Case {
    const char* parameters;
    const char* expected;
  };
  const Case cases[] = {
      {R"({"config": {"grouping_mode": "Area", "wbs_grouping_level": 2}})",
       R"({"grouping_mode":"Area","wbs_grouping_level":2})"},
      {R"({"config": ["Phase", null]})", R"(["Phase",null])"},
      {R"({"config": "x"})", R"("x")"},
      {"{}", "{}"},
      {"[]", "{}"},
      {"not json", "{}"},
      {R"({"config": {}} trailing)", "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parameters);
    EXPECT_EQ(parse_chunking_config_param(c.parameters), c.expected);
  }
}

TEST(EngineParameters, DeepNestingIsUnreadableNotACrash) {
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  // The enclosing object is a level too: 126 lists make 127 levels and are read, 127 lists make
  // 128 and are refused.
  EXPECT_EQ(parse_scenario_param(R"({"scenario":)" + nested(126) + "}"), nested(126));
  EXPECT_EQ(parse_scenario_param(R"({"scenario":)" + nested(127) + "}"), std::unexpected(invalid));
  EXPECT_EQ(parse_scenario_param(R"({"scenario":)" + nested(1'000'000) + "}"),
            std::unexpected(invalid));
  EXPECT_EQ(parse_chunking_config_param(R"({"config":)" + nested(1'000'000) + "}"), "{}");
  // The id itself is well formed, but the deep value beside it makes the whole text unreadable.
  EXPECT_EQ(parse_baseline_id_param(R"({"baseline_id":"b","x":)" + nested(1'000'000) + "}"),
            std::unexpected(invalid));
}

}  // namespace
}  // namespace quorvelin::services
