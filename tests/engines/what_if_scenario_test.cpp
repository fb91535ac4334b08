/*
 * Checks how what-if scenarios are read from JSON and written back, and how their modifications
 * look as debug text. Most cases wrap one kind or target text in a full scenario document with
 * scenario_with and pass it to ScenarioDefinition::deserialize, so the same entry point is tested
 * that reads a whole scenario. The accepted cases compare both the value read and the text that
 * serialize gives back, because several input spellings lead to one written form. The refused
 * cases form a single list of texts, and a round trip starts from values built in code. The last
 * two tests cover the debug notation for modifications, numbers and strings.
 */
#include "engines/what_if_scenario.hpp"

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/json_writer.hpp"
#include "engines/debug_notation.hpp"

namespace quorvelin::engines {
namespace {

using M = ModificationType;
using T = ModificationTarget;

// A Compound scenario holding one modification with the given kind and target texts.
std::string scenario_with(std::string_view kind, std::string_view target = R"("Global")") {
  // The doubled braces are fmt's escape for literal ones, and the two single pairs take the
  // arguments. Both arguments go in verbatim, so they must already be JSON: a kind given as a bare
  // name needs its own quotes, as in R"("RemoveActivity")".
  return fmt::format(
      R"({{"name":"S","base_period_id":"P","scenario_type":"Compound","modifications":)"
      R"([{{"id":"m1","modification_type":{},"target":{},"description":"d"}}]}})",
      kind, target);
}

// A failed read is recorded without ending the test, and a default scenario comes back in its
// place. That scenario holds no modifications, so callers check the size with ASSERT_EQ before
// they index modifications[0].
ScenarioDefinition read_ok(const std::string& text) {
  auto scenario = ScenarioDefinition::deserialize(text);
  // The error is asked for only when no value was read; on success the conditional prints an empty
  // string.
  EXPECT_TRUE(scenario.has_value()) << text << "\n" << (scenario ? "" : scenario.error());
  return scenario ? *scenario : ScenarioDefinition{};
}

std::string written(const ModificationType& kind) { return kind.serialize(); }

TEST(what_if_scenario, minimal_scenario_reads_and_writes_every_key_in_byte_order) {
  // The keys are out of order and the description is absent. The reader matches keys by name and
  // leaves the description empty, while the writer still puts out the key with null, so a written
  // scenario has the same five keys with or without a description.
  const auto scenario = read_ok(
      R"({"scenario_type":"Compound","name":"N","modifications":[],"base_period_id":"p1"})");
  EXPECT_EQ(scenario.description, std::nullopt);
  EXPECT_TRUE(scenario.modifications.empty());
  EXPECT_EQ(scenario.serialize(),
            R"({"base_period_id":"p1","description":null,"modifications":[],"name":"N",)"
            R"("scenario_type":"Compound"})");
}

// Pairs an input spelling with the value it stands for and the text it is written as. Changing a
// written form here means that text stored earlier no longer matches what serialize produces.
TEST(what_if_scenario, each_kind_reads_and_is_written_back_in_object_form) {
  struct Case {
    const char* kind_text;
    ModificationType expected;
    const char* written;
  };
  const core::DateTime eight = core::make_datetime(2025, 3, 14, 8);
  // An exception date is a calendar day without a time, taken here from the day part of a
  // DateTime.
  const core::Date day = core::make_datetime(2025, 3, 14).day;
  // Most inputs differ on purpose from the written form. A payload may be an array in field order,
  // as [-2.5] for delta_hours, or an object with keys in another order, and an unknown key is
  // skipped together with its nested value. Whole numbers gain a decimal part, so 16 becomes 16.0.
  // An enum value may come as {"SS":null} and is written as "SS". Fractions of a second widen to a
  // fixed group of digits: .5 becomes .500, while one nanosecond needs nine digits.
  const Case cases[] = {
      {R"({"SetDuration":{"new_remaining_duration_hours":16}})",
       {M::SetDuration{16.0}},
       R"({"SetDuration":{"new_remaining_duration_hours":16.0}})"},
      {R"({"AdjustDuration":[-2.5]})",
       {M::AdjustDuration{-2.5}},
       R"({"AdjustDuration":{"delta_hours":-2.5}})"},
      {R"({"AdjustDurationByPercent":{"percent":10}})",
       {M::AdjustDurationByPercent{10.0}},
       R"({"AdjustDurationByPercent":{"percent":10.0}})"},
      {R"({"AddRelationship":{"successor_id":"B","predecessor_id":"A","lag_hours":8,)"
       R"("relationship_type":"FF"}})",
       {M::AddRelationship{"A", "B", RelationshipType::FF, 8.0}},
       R"({"AddRelationship":{"lag_hours":8.0,"predecessor_id":"A","relationship_type":"FF",)"
       R"("successor_id":"B"}})"},
      {R"({"RemoveRelationship":{"relationship_id":"R1"}})",
       {M::RemoveRelationship{"R1"}},
       R"({"RemoveRelationship":{"relationship_id":"R1"}})"},
      {R"({"ChangeRelationshipLag":["R1",4]})",
       {M::ChangeRelationshipLag{"R1", 4.0}},
       R"({"ChangeRelationshipLag":{"new_lag_hours":4.0,"relationship_id":"R1"}})"},
      {R"({"ChangeRelationshipType":{"relationship_id":"R1","new_type":{"SS":null}}})",
       {M::ChangeRelationshipType{"R1", RelationshipType::SS}},
       R"({"ChangeRelationshipType":{"new_type":"SS","relationship_id":"R1"}})"},
      {R"({"AddActivity":{"task_code":"N1","task_name":"New","remaining_duration_hours":8,)"
       R"("predecessors":[["A","FS",0]],"successors":[]}})",
       {M::AddActivity{"N1", "New", 8.0, std::nullopt, {{"A", RelationshipType::FS, 0.0}}, {}}},
       R"({"AddActivity":{"calendar_id":null,"predecessors":[{"lag_hours":0.0,)"
       R"("related_activity_id":"A","relationship_type":"FS"}],"remaining_duration_hours":8.0,)"
       R"("successors":[],"task_code":"N1","task_name":"New"}})"},
      {R"("RemoveActivity")", {M::RemoveActivity{}}, R"("RemoveActivity")"},
      {R"({"RemoveActivity":null})", {M::RemoveActivity{}}, R"("RemoveActivity")"},
      {R"({"ChangeCalendarAssignment":{"new_calendar_id":"C7"}})",
       {M::ChangeCalendarAssignment{"C7"}},
       R"({"ChangeCalendarAssignment":{"new_calendar_id":"C7"}})"},
      {R"({"AddCalendarException":{"calendar_id":"C","exception_date":"2025-03-14",)"
       R"("is_working":false,"working_hours":0}})",
       {M::AddCalendarException{"C", day, false, 0.0}},
       R"({"AddCalendarException":{"calendar_id":"C","exception_date":"2025-03-14",)"
       R"("is_working":false,"working_hours":0.0}})"},
      {R"({"RemoveCalendarException":["C","2025-03-14"]})",
       {M::RemoveCalendarException{"C", day}},
       R"({"RemoveCalendarException":{"calendar_id":"C","exception_date":"2025-03-14"}})"},
      {R"({"SetConstraint":{"constraint_type":"AsLateAsPossible",)"
       R"("constraint_date":"2025-03-14T08:00:00"}})",
       {M::SetConstraint{ConstraintType::AsLateAsPossible, eight}},
       R"({"SetConstraint":{"constraint_date":"2025-03-14T08:00:00",)"
       R"("constraint_type":"AsLateAsPossible"}})"},
      {R"("RemoveConstraint")", {M::RemoveConstraint{}}, R"("RemoveConstraint")"},
      {R"({"SetActualStart":{"actual_start_date":"2025-03-14T08:00:00.5"}})",
       {M::SetActualStart{core::make_datetime(2025, 3, 14, 8, 0, 0, 500'000'000)}},
       R"({"SetActualStart":{"actual_start_date":"2025-03-14T08:00:00.500"}})"},
      {R"({"SetActualFinish":{"actual_end_date":"2025-03-14T08:00:00.000000001"}})",
       {M::SetActualFinish{core::make_datetime(2025, 3, 14, 8, 0, 0, 1)}},
       R"({"SetActualFinish":{"actual_end_date":"2025-03-14T08:00:00.000000001"}})"},
      {R"({"RevertToNotStarted":null})", {M::RevertToNotStarted{}}, R"("RevertToNotStarted")"},
      {R"({"SetDuration":{"unknown":[1,{"x":2}],"new_remaining_duration_hours":1}})",
       {M::SetDuration{1.0}},
       R"({"SetDuration":{"new_remaining_duration_hours":1.0}})"},
  };
  for (const auto& c : cases) {
    // The expectations below are shared by all cases, so the trace is what tells which input
    // failed.
    SCOPED_TRACE(c.kind_text);
    const auto scenario = read_ok(scenario_with(c.kind_text));
    // Ends the whole test when the read failed, since the next lines would index an empty vector.
    ASSERT_EQ(scenario.modifications.size(), 1u);
    // The value is compared as well as the text: two mistakes that cancel out, such as swapped
    // fields in both reader and writer, would pass a check of the text alone.
    EXPECT_EQ(scenario.modifications[0].modification_type, c.expected);
    EXPECT_EQ(written(scenario.modifications[0].modification_type), c.written);
  }
}

TEST(what_if_scenario, targets_and_unit_values_read_in_every_form) {
  struct Case {
    const char* target_text;
    ModificationTarget expected;
    const char* written;
  };
  // ByActivityCodeValue takes two strings, so a mix-up would still have the right types. Its input
  // lists code_value before code_type_name, against the field order, which shows that object keys
  // are matched by name and not by place. An empty id list is accepted and stays an empty list.
  const Case cases[] = {
      {R"("Global")", {T::Global{}}, R"("Global")"},
      {R"({"Global":null})", {T::Global{}}, R"("Global")"},
      {R"({"SingleActivity":["A1"]})",
       {T::SingleActivity{"A1"}},
       R"({"SingleActivity":{"activity_id":"A1"}})"},
      {R"({"SingleActivity":{"other":1,"activity_id":"A1"}})",
       {T::SingleActivity{"A1"}},
       R"({"SingleActivity":{"activity_id":"A1"}})"},
      {R"({"MultipleActivities":{"activity_ids":[]}})",
       {T::MultipleActivities{}},
       R"({"MultipleActivities":{"activity_ids":[]}})"},
      {R"({"ByTaskCode":{"task_code":"X"}})",
       {T::ByTaskCode{"X"}},
       R"({"ByTaskCode":{"task_code":"X"}})"},
      {R"({"ByActivityCodeValue":{"code_value":"V","code_type_name":"T"}})",
       {T::ByActivityCodeValue{"T", "V"}},
       R"({"ByActivityCodeValue":{"code_type_name":"T","code_value":"V"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target_text);
    // The kind is fixed to one without a payload, so a failure in this loop points to the target
    // text.
    const auto scenario = read_ok(scenario_with(R"("RemoveActivity")", c.target_text));
    ASSERT_EQ(scenario.modifications.size(), 1u);
    EXPECT_EQ(scenario.modifications[0].target, c.expected);
    EXPECT_EQ(scenario.modifications[0].target.serialize(), c.written);
  }

  // The scenario type also accepts the object form with null, and an explicit null description
  // reads the same as an absent one.
  const auto single =
      read_ok(R"({"name":"N","description":null,"base_period_id":"p","modifications":[],)"
              R"("scenario_type":{"Single":null}})");
  EXPECT_EQ(single.scenario_type, ScenarioType::Single);
  // A modification may itself be an array, in the order id, kind, target, description. The target
  // nested inside it uses the array form too, so the positional forms can be combined.
  const auto as_array =
      read_ok(R"({"name":"N","base_period_id":"p","scenario_type":"Compound","modifications":)"
              R"([["m1","RemoveConstraint",{"ByTaskCode":["X"]},"why"]]})");
  ASSERT_EQ(as_array.modifications.size(), 1u);
  EXPECT_EQ(as_array.modifications[0],
            (Modification{"m1", {M::RemoveConstraint{}}, {T::ByTaskCode{"X"}}, "why"}));
  // The whole document as an array follows the order name, description, base period,
  // modifications, scenario type. All five places must be filled: the four-element version is
  // among the refused texts below.
  const auto whole_array = read_ok(R"(["N","text","p",[],"Single"])");
  EXPECT_EQ(whole_array.description, "text");
}

TEST(what_if_scenario, malformed_scenarios_are_refused) {
  // Complete except for scenario_type, which has no default, unlike the description.
  const std::string no_type = R"({"name":"N","base_period_id":"p","modifications":[]})";
  // Each text departs from an accepted one in a single point, so it fails for that point alone.
  // Names match exactly, including case, and a tagged object holds exactly one key. Arrays must
  // have the exact length: ["R1"] and ["R1",1,2] both fail where ["R1",4] is read. Numbers must
  // fit a finite double, which 1e999 does not, and quoted numbers are not converted. Date-times
  // need seconds, a T and an hour below 24, and take no zone; days must exist, so February 30
  // fails.
  const std::string cases[] = {
      no_type,
      R"({"name":"N","base_period_id":"p","modifications":[],"scenario_type":"single"})",
      R"({"name":"N","base_period_id":"p","modifications":[],"scenario_type":"SINGLE"})",
      R"({"name":"N","base_period_id":"p","modifications":[],"scenario_type":{"Single":1}})",
      R"({"name":"N","base_period_id":"p","modifications":{},"scenario_type":"Single"})",
      R"({"name":null,"base_period_id":"p","modifications":[],"scenario_type":"Single"})",
      R"(["N",null,"p",[]])",
      R"({"name":"N","base_period_id":"p","modifications":[],"scenario_type":"Single"} x)",
      R"({"name":"N","base_period_id":"p","scenario_type":"Compound","modifications":)"
      R"([{"id":"m1","modification_type":"RemoveActivity","target":"Global"}]})",
      R"({"name":"N","base_period_id":"p","scenario_type":"Compound","modifications":)"
      R"([{"id":"m1","modification_type":"RemoveActivity","target":"Global","description":null}]})",
      R"({"name":"N","base_period_id":"p","scenario_type":"Compound","modifications":)"
      R"([["m1","RemoveActivity","Global"]]})",
      scenario_with(R"("RemoveActivity")", R"({"Global":{}})"),
      scenario_with(R"("RemoveActivity")", R"({"Global":true})"),
      scenario_with(R"("RemoveActivity")", R"("SingleActivity")"),
      scenario_with(R"("RemoveActivity")", R"({"SingleActivity":{"activity_id":"A"},"x":1})"),
      scenario_with(R"("RemoveActivity")", R"({"Everything":null})"),
      scenario_with(R"("RemoveActivity")", R"(["Global"])"),
      scenario_with(R"("RemoveActivity")", R"({"SingleActivity":{"activity_id":7}})"),
      scenario_with(R"("removeActivity")"),
      scenario_with(R"({"RemoveActivity":{}})"),
      scenario_with(R"("SetDuration")"),
      scenario_with(R"({"SetDurations":{"new_remaining_duration_hours":1}})"),
      scenario_with(R"({})"),
      scenario_with(R"(null)"),
      scenario_with(R"(5)"),
      scenario_with(R"(["SetDuration"])"),
      scenario_with(R"({"SetDuration":{"new_remaining_duration_hours":1},"RemoveActivity":null})"),
      scenario_with(R"({"SetDuration":{"new_remaining_duration_hours":"16"}})"),
      scenario_with(R"({"SetDuration":{"new_remaining_duration_hours":null}})"),
      scenario_with(R"({"SetDuration":{}})"),
      scenario_with(R"({"SetDuration":{"new_remaining_duration_hours":1e999}})"),
      scenario_with(R"({"AdjustDuration":{"delta_hours":-1e400}})"),
      scenario_with(R"({"AddRelationship":["A","B","fs",0]})"),
      scenario_with(R"({"AddRelationship":["A","B","F S",0]})"),
      scenario_with(R"({"AddRelationship":["A","B","FS"]})"),
      scenario_with(R"({"ChangeRelationshipLag":["R1"]})"),
      scenario_with(R"({"ChangeRelationshipLag":["R1",1,2]})"),
      scenario_with(R"({"AddActivity":{"task_code":"N","task_name":"N",)"
                    R"("remaining_duration_hours":8,"successors":[]}})"),
      scenario_with(R"({"AddActivity":["N","N",8,null,[{"related_activity_id":"A",)"
                    R"("relationship_type":"FS"}],[]]})"),
      scenario_with(R"({"AddCalendarException":{"calendar_id":"C",)"
                    R"("exception_date":"2025-03-14","is_working":false}})"),
      scenario_with(R"({"AddCalendarException":["C","2025-03-14",0,0]})"),
      scenario_with(R"({"RemoveCalendarException":["C","2025-03-14T00:00:00"]})"),
      scenario_with(R"({"RemoveCalendarException":["C","2025-02-30"]})"),
      scenario_with(R"({"SetConstraint":{"constraint_type":"mustStartOn",)"
                    R"("constraint_date":"2025-03-14T08:00:00"}})"),
      scenario_with(R"({"SetConstraint":{"constraint_type":"Must Start On",)"
                    R"("constraint_date":"2025-03-14T08:00:00"}})"),
      scenario_with(R"({"SetConstraint":{"constraint_type":"AsLateAsPossible"}})"),
      scenario_with(R"({"SetActualStart":["2025-03-14"]})"),
      scenario_with(R"({"SetActualStart":["2025-03-14T08:00"]})"),
      scenario_with(R"({"SetActualStart":["2025-03-14T08:00:00Z"]})"),
      scenario_with(R"({"SetActualStart":["2025-03-14T08:00:00+00:00"]})"),
      scenario_with(R"({"SetActualStart":["2025-03-14 08:00:00"]})"),
      scenario_with(R"({"SetActualStart":["2025-03-14T08:00:00."]})"),
      scenario_with(R"({"SetActualStart":["2025-03-14T24:00:00"]})"),
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    // Just the refusal is checked, not the error text, so the wording of messages can change
    // without touching this list.
    EXPECT_FALSE(ScenarioDefinition::deserialize(text).has_value());
  }
}

TEST(what_if_scenario, round_trip_keeps_every_value) {
  ScenarioDefinition scenario;
  scenario.name = "Round \"trip\"";
  scenario.description = "all kinds";
  scenario.base_period_id = "period-1";
  scenario.scenario_type = ScenarioType::Compound;
  // The last argument counts nanoseconds, so this is a quarter of a millisecond past 17:30:15. A
  // writer that stopped at milliseconds would lose it and fail the comparison below.
  const core::DateTime at = core::make_datetime(2025, 3, 14, 17, 30, 15, 250'000);
  const core::Date day = at.day;
  // The numbers are chosen to be hard to carry through text: 0.1 has no exact binary form, and
  // -1e-7 and 1e16 are very small and very large. The equality at the end is exact, so the written
  // digits must lead back to the same double.
  const ModificationType kinds[] = {
      {M::SetDuration{0.1}},
      {M::AdjustDuration{-1e-7}},
      {M::AdjustDurationByPercent{1e16}},
      {M::AddRelationship{"A", "B", RelationshipType::SF, -4.0}},
      {M::RemoveRelationship{"R"}},
      {M::ChangeRelationshipLag{"R", 2.5}},
      {M::ChangeRelationshipType{"R", RelationshipType::FF}},
      {M::AddActivity{"N",
                      "New",
                      8.0,
                      "C",
                      {{"A", RelationshipType::SS, 1.0}},
                      {{"B", RelationshipType::FS, 0.0}}}},
      {M::RemoveActivity{}},
      {M::ChangeCalendarAssignment{"C"}},
      {M::AddCalendarException{"C", day, true, 4.5}},
      {M::RemoveCalendarException{"C", day}},
      {M::SetConstraint{ConstraintType::MandatoryFinish, at}},
      {M::RemoveConstraint{}},
      {M::SetActualStart{at}},
      {M::SetActualFinish{at}},
      {M::RevertToNotStarted{}},
  };
  // The repeated "A" must survive in place. The list is not a set, and a duration change is
  // applied once for each mention of an id.
  const ModificationTarget targets[] = {{T::SingleActivity{"A"}},
                                        {T::MultipleActivities{{"A", "B", "A"}}},
                                        {T::ByTaskCode{"X"}},
                                        {T::ByActivityCodeValue{"T", "V"}},
                                        {T::Global{}}};
  int number = 0;
  for (const auto& kind : kinds) {
    // The target is picked before the increment in the next statement, so m1 gets targets[0], m5
    // gets targets[4] and m6 starts again at targets[0]. Kinds are paired with targets without
    // regard to sense, because reading and writing do not judge the combination.
    const auto& target = targets[static_cast<std::size_t>(number) % std::size(targets)];
    scenario.modifications.push_back({fmt::format("m{}", ++number), kind, target, "why\n"});
  }
  const std::string text = scenario.serialize();
  const auto read_back = ScenarioDefinition::deserialize(text);
  ASSERT_TRUE(read_back.has_value()) << read_back.error();
  EXPECT_EQ(*read_back, scenario);
  // A second write must give the same bytes, which shows that the written form is stable under
  // reading.
  EXPECT_EQ(read_back->serialize(), text);
}

TEST(what_if_scenario, debug_text_of_modifications) {
  const core::DateTime at = core::make_datetime(2025, 3, 14, 8);
  const std::vector<Modification> modifications = {
      {"m\"1",
       {M::AddActivity{"N", "It's", 8.0, std::nullopt, {{"A", RelationshipType::FS, -16.0}}, {}}},
       {T::MultipleActivities{{"A", "B"}}},
       "d"},
      {"m2", {M::SetConstraint{ConstraintType::MustStartOn, at}}, {T::Global{}}, "line\nbreak"},
      {"m3",
       {M::AddCalendarException{"C", at.day, false, 0.25}},
       {T::ByActivityCodeValue{"T", "V"}},
       ""},
      {"m4", {M::RevertToNotStarted{}}, {T::SingleActivity{"A"}}, "d"},
  };
  // Strings are quoted and escaped while dates, date-times and enum values stand bare, and kinds
  // without fields print just their name. The apostrophe in "It's" stays as it is. This text ends
  // up inside engine error messages, so a change of spacing or field order here also changes
  // those.
  EXPECT_EQ(
      fmt_debug(modifications),
      R"([Modification { id: "m\"1", modification_type: AddActivity { task_code: "N", )"
      R"(task_name: "It's", remaining_duration_hours: 8.0, calendar_id: None, predecessors: )"
      R"([NewRelationship { related_activity_id: "A", relationship_type: FS, lag_hours: -16.0 }], )"
      R"(successors: [] }, target: MultipleActivities { activity_ids: ["A", "B"] }, )"
      R"(description: "d" }, Modification { id: "m2", modification_type: SetConstraint { )"
      R"(constraint_type: MustStartOn, constraint_date: 2025-03-14T08:00:00 }, target: Global, )"
      R"(description: "line\nbreak" }, Modification { id: "m3", modification_type: )"
      R"(AddCalendarException { calendar_id: "C", exception_date: 2025-03-14, is_working: false, )"
      R"(working_hours: 0.25 }, target: ByActivityCodeValue { code_type_name: "T", )"
      R"(code_value: "V" }, description: "" }, Modification { id: "m4", modification_type: )"
      R"(RevertToNotStarted, target: SingleActivity { activity_id: "A" }, description: "d" }])");
  EXPECT_EQ(fmt_debug(std::vector<Modification>{}), "[]");
}

TEST(debug_notation, numbers_and_texts) {
  // The switch to exponents lies between 1e15, written in full, and 1e16; at the small end 0.0001
  // is still plain and 1.5e-5 is not. Plain whole numbers keep ".0", and negative zero keeps its
  // sign. Comparing texts also lets NaN be tested, which never equals itself as a number.
  const std::pair<double, const char*> numbers[] = {
      {8.0, "8.0"},       {0.25, "0.25"},       {-16.0, "-16.0"},
      {0.0, "0.0"},       {-0.0, "-0.0"},       {1e16, "1e16"},
      {1.5e-5, "1.5e-5"}, {0.0001, "0.0001"},   {1e15, "1000000000000000.0"},
      {0.1, "0.1"},       {-2.5e20, "-2.5e20"}, {NAN, "NaN"},
      {INFINITY, "inf"},  {-INFINITY, "-inf"},
  };
  for (const auto& [value, text] : numbers) {
    SCOPED_TRACE(text);
    EXPECT_EQ(debug_number(value), text);
  }
  const std::pair<std::string, const char*> texts[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c'd", R"("a\"b\\c'd")"},
      {std::string("t\tr\rn\n0\0x", 9), R"("t\tr\rn\n0\0x")"},
      {"\x01\x7f", R"("\u{1}\u{7f}")"},
      {"e\xcc\x81", R"("e\u{301}")"},                     // combining acute accent
      {"\xe2\x80\x8b|\xc2\xa0", R"("\u{200b}|\u{a0}")"},  // zero-width space, no-break space
      {"caf\xc3\xa9 \xe6\x97\xa5", "\"caf\xc3\xa9 \xe6\x97\xa5\""},
      {"\xff", R"("\u{fffd}")"},
  };
  for (const auto& [value, text] : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(debug_quoted(value), text);
  }
  // An absent text prints without quotes, so it cannot be confused with a text that reads "None",
  // which would come out as Some("None").
  EXPECT_EQ(debug_optional_text(std::nullopt), "None");
  EXPECT_EQ(debug_optional_text("x"), R"(Some("x"))");
}

}  // namespace
}  // namespace quorvelin::engines
