/*
 * Pins down how messages are classified, using tables of a message, a panel number and the exact
 * reply. Each message goes through classify and core::write_reply, so class, confidence, action
 * and parameters are compared together as one text, built by the small helpers and constants
 * below. A last test calls parse_decimal_word directly to fix which words count as numbers, since
 * that decides where a what-if message is split into hint and delay.
 */
#include "commands/classifier.hpp"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "core/reply.hpp"

namespace quorvelin::commands {
namespace {

std::string reply_text(const std::string& message, std::int32_t panel_number) {
  const ClassifyMessageResponse response{classify({message, panel_number}), "req_t"};
  return core::write_reply(response);
}

// Neither argument is escaped. The hint must contain no quote or backslash, and the delay goes in
// without quotes, so it has to be a JSON value such as 5.0 or null.
std::string what_if(const std::string& hint, const std::string& delay) {
  return R"({"request_id":"req_t","classification":"command","confidence":0.85,"action":"what_if","params":{"activity_hint":")" +
         hint + R"(","delay_days":)" + delay + "}}";
}

// The action must bring its own quotes, because some commands are recognised without an action and
// then need a bare null here.
std::string command(const std::string& action) {
  return R"({"request_id":"req_t","classification":"command","confidence":0.85,"action":)" +
         action + R"(,"params":null})";
}

const std::string question =
    R"({"request_id":"req_t","classification":"question","confidence":0.8,"action":null,"params":null})";
const std::string narrative =
    R"({"request_id":"req_t","classification":"narrative","confidence":0.75,"action":null,"params":null})";
const std::string unknown =
    R"({"request_id":"req_t","classification":"unknown","confidence":0.5,"action":null,"params":null})";

struct ClassifyCase {
  std::string message;
  std::int32_t panel_number;
  std::string expected;
};

TEST(Classifier, RepliesFollowTheRuleTable) {
  // Many rows match more than one rule and so fix their order. "Running late?" is a command
  // despite its question mark, and "export and run" exports whichever word comes first. The panel
  // number shows up only in the run_engine action; "Unlock panel 3" sent from panel 2 mentions
  // neither.
  const ClassifyCase cases[] = {
      {"What if A100 slips 5 days", 2, what_if("a100", "5.0")},
      {"what-if A100 slips by 2.5 days", 2, what_if("a100 slips", "2.5")},
      {"What if the crane is late", 2, what_if("the crane is late", "0.0")},
      {"what if 3 days", 2, what_if("", "3.0")},
      {"Run the critical path", 2, command(R"("run_engine:panel_2")")},
      {"Calculate and export the deck", 2, command(R"("export_pptx")")},
      {"Unlock panel 3", 2, command(R"("lock_panel")")},
      {"Refresh", 2, command("null")},
      {"Running late?", 2, command(R"("run_engine:panel_2")")},
      {"Why did the finish move?", 2, question},
      {"Show", 2, question},
      {"Status: we are behind", 2, narrative},
      {"Is the project on track", 2, narrative},
      {"", 2, unknown},
      {" \t\r\n\v\f", 2, unknown},
      {"?", 2, question},
      // Seven bytes, or two blanks: not the what-if prefix, but "what" asks a question.
      {"what if", 2, question},
      {"what  if a100 slips 3 days", 2, question},
      {"Update: the crane is late", 2, command("null")},
      {"export and run", 2, command(R"("export_pptx")")},
      {"run it", 0, command(R"("run_engine:panel_0")")},
      {"run it", -1, command(R"("run_engine:panel_-1")")},
      // Prefixes and substrings need no word boundary.
      {"locked", 2, command(R"("lock_panel")")},
      {"updated", 2, command("null")},
      {"exporter", 2, command(R"("export_pptx")")},
      {"analysed", 2, command(R"("run_engine:panel_2")")},
      {"Show me the float", 2, command("null")},
      {"somehow", 2, question},
      {"whatever", 2, question},
      {"notebook", 2, narrative},
      {"ru", 2, unknown},
      // White space with the Unicode property, not only ASCII, is trimmed.
      {"\u3000\u00a0Refresh\u2028\u0085", 2, command("null")},
      {"\u2003what if a1 2 days", 2, what_if("a1", "2.0")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(reply_text(c.message, c.panel_number), c.expected);
  }
}

TEST(Classifier, WhatIfExtractsHintAndDelay) {
  // The split needs a number followed by a word starting with "day"; the first such pair counts.
  // Without one, as in "5d days" or "4 weeks", the whole remaining text is the hint and the delay
  // is 0.0. A number that is not finite still splits the text, giving "a100" with null. In "a100
  // slips delays" the ending "delays" goes after "slips" has had its turn, so "a100 slips"
  // remains; in the opposite order both go.
  const ClassifyCase cases[] = {
      {"WHAT IF B200 DELAYS 4 DAYS", 2, what_if("b200", "4.0")},
      {"what if b200 slips 4 weeks", 2, what_if("b200 slips 4 weeks", "0.0")},
      {"what if a100 slips by 2 days", 2, what_if("a100 slips", "2.0")},
      {"what if a100 slips -2 days", 2, what_if("a100", "-2.0")},
      {"what if a100 slips nan days", 2, what_if("a100", "null")},
      {"what if a100 slips 1e999 days", 2, what_if("a100", "null")},
      {"what if a100 slips -inf days", 2, what_if("a100", "null")},
      {"what if a100 slips 1e-999 days", 2, what_if("a100", "0.0")},
      {"what if a100 slips 2 days and b200 slips 5 days", 2, what_if("a100", "2.0")},
      {"what if a100 slips 5", 2, what_if("a100 slips 5", "0.0")},
      {"what if a100 slips 5d days", 2, what_if("a100 slips 5d days", "0.0")},
      {"what if a100 slips 1,5 days", 2, what_if("a100 slips 1,5 days", "0.0")},
      {"what if a100 slips .5 days?", 2, what_if("a100", "0.5")},
      {"what if a100 slips 5. dayz", 2, what_if("a100", "5.0")},
      {"what if a100 slips 3 da", 2, what_if("a100 slips 3 da", "0.0")},
      {"what if a100 slips 1e3 days", 2, what_if("a100", "1000.0")},
      // Each ending is removed as often as it repeats, once in turn, never revisited.
      {"what if a100 slips slips 2 days", 2, what_if("a100", "2.0")},
      {"what if a100 delays slips 2 days", 2, what_if("a100", "2.0")},
      {"what if a100 slips delays 2 days", 2, what_if("a100 slips", "2.0")},
      {"what if what if what-if a1 2 days", 2, what_if("a1", "2.0")},
      {"what-if what if a1 2 days", 2, what_if("what if a1", "2.0")},
      {"what if   a1\u00a0slips\t2  days  ", 2, what_if("a1", "2.0")},
      // Full lower-casing: a capital sigma ending a word becomes the final sigma.
      {"What if ΟΔΟΣ slips 2 days", 2, what_if("οδος", "2.0")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(reply_text(c.message, c.panel_number), c.expected);
  }
}

TEST(Classifier, NumberGrammarIsExact) {
  struct NumberCase {
    const char* word;
    // Empty means that the word is refused, which differs from a word that parses to zero.
    std::optional<double> value;
  };
  // A word may have one sign, needs a digit on at least one side of the point, and may end in an
  // exponent that has digits of its own. The whole word must fit, so "5d" and " 5" are refused
  // rather than read as 5. A capital E is refused too; what-if messages are lower-cased, so theirs
  // arrives as a small one.
  const NumberCase cases[] = {
      {"5", 5.0},       {"5.", 5.0},     {".5", 0.5},       {"2.5", 2.5},    {"+3", 3.0},
      {"-0.25", -0.25}, {"1e3", 1000.0}, {"1.5e-2", 0.015}, {"2e+1", 20.0},  {"007", 7.0},
      {".", {}},        {"", {}},        {"+", {}},         {"-", {}},       {"e5", {}},
      {"5e", {}},       {"5e+", {}},     {"5d", {}},        {"1_000", {}},   {"~3", {}},
      {"1,5", {}},      {"0x10", {}},    {"5..", {}},       {"infinit", {}}, {"++5", {}},
      {"5E3", {}},      {" 5", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(parse_decimal_word(c.word), c.value);
  }
  // Overflow gives infinity instead of a refusal. In a what-if message the number is therefore
  // still found, and the delay is written as null.
  EXPECT_EQ(parse_decimal_word("1e999"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(parse_decimal_word("-infinity"), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(parse_decimal_word("inf"), std::numeric_limits<double>::infinity());
  // NaN is unequal even to itself, so it cannot stand in the table, where values are compared with
  // ==.
  EXPECT_TRUE(std::isnan(parse_decimal_word("+nan").value()));
  EXPECT_EQ(parse_decimal_word("0.1"), 0.1);
  // A value too small for a double becomes zero and is still a number, so "1e-999 days" gives a
  // delay of 0.0 with the hint cut before it.
  EXPECT_EQ(parse_decimal_word("1e-999"), 0.0);
}

}  // namespace
}  // namespace quorvelin::commands
