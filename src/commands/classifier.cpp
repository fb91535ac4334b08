/*
 * Sorts a chat message into command, question, narrative or unknown by fixed word lists, and draws
 * a delay in days out of "what if" messages. The message is first trimmed and lower-cased, which
 * the later steps rely on because the lists are lower case. The rules are then tried from most to
 * least specific and the first match decides both the class and its fixed confidence. A what-if
 * text is further split into words, to find a number followed by a day word and the hint before
 * it.
 */
#include "commands/classifier.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <span>
#include <vector>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace quorvelin::commands {
namespace {

constexpr std::string_view what_if_prefix = "what if ";
constexpr std::string_view what_if_hyphen_prefix = "what-if ";

// Matched against the start of the text without a word boundary, so "running late" also counts as
// a command.
constexpr std::array<std::string_view, 10> command_verbs = {
    "run",     "export",  "lock",      "unlock",  "update",
    "refresh", "show me", "calculate", "analyse", "analyze"};
constexpr std::array<std::string_view, 7> question_words = {"what",  "why",   "how", "when",
                                                            "which", "where", "?"};
constexpr std::array<std::string_view, 6> narrative_words = {
    "note", "comment", "update:", "status:", "the project", "we are"};
constexpr std::array<std::string_view, 3> run_words = {"run", "analyse", "analyze"};
// Tried once each, in this order, after the previous one.
constexpr std::array<std::string_view, 5> hint_endings = {" slips", " slip", " delays", " delay",
                                                          " by"};

constexpr double command_confidence = 0.85;
constexpr double question_confidence = 0.8;
constexpr double narrative_confidence = 0.75;
constexpr double fallback_confidence = 0.5;

// The code point starting at byte `pos` and the byte just after it; ill-formed bytes decode
// to a negative value, which is never white space.
UChar32 code_point_at(std::string_view text, std::size_t& pos) {
  UChar32 c = 0;
  auto offset = static_cast<std::int32_t>(pos);
  // U8_NEXT moves past at least one byte even when the input is ill-formed, so the loops built on
  // this function end.
  U8_NEXT(text.data(), offset, static_cast<std::int32_t>(text.size()), c);
  pos = static_cast<std::size_t>(offset);
  return c;
}

bool is_white_space(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

// Splits at runs of white space; no empty words.
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t word_start = std::string_view::npos;
  for (std::size_t pos = 0; pos < text.size();) {
    // The start is kept because decoding moves pos past the character, and a word must end before
    // the blank that closes it.
    const std::size_t char_start = pos;
    const bool blank = is_white_space(code_point_at(text, pos));
    if (blank && word_start != std::string_view::npos) {
      words.push_back(text.substr(word_start, char_start - word_start));
      word_start = std::string_view::npos;
    } else if (!blank && word_start == std::string_view::npos) {
      word_start = char_start;
    }
  }
  // A word that runs to the end of the text has no blank to close it and is added here.
  if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
  return words;
}

std::string_view trim_white_space(std::string_view text) {
  // These start values make an all-blank or empty text come out as begin >= end, hence empty. For
  // "  a b " the scan gives begin 2 and end 5, which keeps "a b" with its inner blank.
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t char_start = pos;
    if (!is_white_space(code_point_at(text, pos))) {
      begin = std::min(begin, char_start);
      end = pos;
    }
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

bool contains_any(std::string_view text, std::span<const std::string_view> words) {
  for (const std::string_view word : words) {
    if (text.find(word) != std::string_view::npos) return true;
  }
  return false;
}

bool starts_with_any(std::string_view text, std::span<const std::string_view> words) {
  for (const std::string_view word : words) {
    if (text.starts_with(word)) return true;
  }
  return false;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t skip_digits(std::string_view text, std::size_t pos) {
  while (pos < text.size() && is_digit(text[pos])) ++pos;
  return pos;
}

// Whether a well-formed decimal text that does not fit a double is too large (rather than too
// small): the decimal exponent of its leading non-zero digit is positive.
bool overflows(std::string_view mantissa, std::string_view exponent) {
  const std::size_t point = mantissa.find('.');
  const std::size_t integer_digits = point == std::string_view::npos ? mantissa.size() : point;
  std::int64_t digit_index = 0;
  for (const char c : mantissa) {
    if (c == '.') continue;
    if (c != '0') break;
    ++digit_index;
  }
  // Power of ten of the first non-zero digit, before the exponent: "123" gives 3 - 1 - 0 = 2, and
  // "0.004" gives 1 - 1 - 3 = -3.
  const std::int64_t leading = static_cast<std::int64_t>(integer_digits) - 1 - digit_index;
  bool negative = false;
  std::size_t pos = 0;
  if (pos < exponent.size() && (exponent[pos] == '+' || exponent[pos] == '-')) {
    negative = exponent[pos] == '-';
    ++pos;
  }
  // Capping the exponent at each digit keeps a very long one from overflowing the integer, while
  // its sign still decides the result.
  constexpr std::int64_t saturation = 1'000'000'000;
  std::int64_t power = 0;
  for (; pos < exponent.size(); ++pos)
    power = std::min(saturation, power * 10 + (exponent[pos] - '0'));
  return leading + (negative ? -power : power) > 0;
}

std::optional<double> parse_unsigned_decimal(std::string_view text) {
  // The spelled-out values are taken before the digit check, which would refuse them. They can
  // reach the what-if result as a number of days.
  if (text == "inf" || text == "infinity") return std::numeric_limits<double>::infinity();
  if (text == "nan") return std::numeric_limits<double>::quiet_NaN();
  const std::size_t integer_end = skip_digits(text, 0);
  std::size_t mantissa_end = integer_end;
  if (mantissa_end < text.size() && text[mantissa_end] == '.') {
    mantissa_end = skip_digits(text, mantissa_end + 1);
  }
  // The point is not a digit: "5." and ".5" each count one and are accepted, while a lone "."
  // counts none and is refused.
  const std::size_t digit_count = mantissa_end - (mantissa_end > integer_end ? 1 : 0);
  if (digit_count == 0) return std::nullopt;
  std::string_view exponent;
  if (mantissa_end < text.size()) {
    // Only a lower-case "e" may follow the mantissa, so "5days" is no number and neither is "5e",
    // which lacks exponent digits.
    if (text[mantissa_end] != 'e') return std::nullopt;
    std::size_t digits_start = mantissa_end + 1;
    if (digits_start < text.size() && (text[digits_start] == '+' || text[digits_start] == '-')) {
      ++digits_start;
    }
    const std::size_t exponent_end = skip_digits(text, digits_start);
    if (exponent_end == digits_start || exponent_end != text.size()) return std::nullopt;
    exponent = text.substr(mantissa_end + 1);
  }
  double value = 0.0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // This error covers both too large and too small without telling which, so the text itself
  // decides: "1e400" becomes infinity and "1e-400" becomes 0.
  if (error == std::errc::result_out_of_range) {
    return overflows(text.substr(0, mantissa_end), exponent)
               ? std::numeric_limits<double>::infinity()
               : 0.0;
  }
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A prefix test, so "days" and "days?" pass along with "day".
bool is_day_word(std::string_view word) { return word.size() >= 3 && word.starts_with("day"); }

std::string_view strip_repeated_prefix(std::string_view text, std::string_view prefix) {
  while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return text;
}

// Joins the words with single blanks, which the endings rely on since each begins with one: "pour
// slips" becomes "pour", but a hint that is only "slips" stays.
std::string hint_from_words(std::span<const std::string_view> words) {
  std::string hint;
  for (const std::string_view word : words) {
    if (!hint.empty()) hint += ' ';
    hint += word;
  }
  std::string_view rest = hint;
  for (const std::string_view ending : hint_endings) {
    while (rest.ends_with(ending)) rest.remove_suffix(ending.size());
  }
  return std::string(trim_white_space(rest));
}

std::optional<std::string> command_action(std::string_view text, std::int32_t panel_number) {
  // Export is looked for before the run words, so "export the run" asks for the export. A run on
  // panel 3 gives "run_engine:panel_3"; a verb that matches none of the tests, such as "refresh",
  // gives a command without an action.
  if (text.find("export") != std::string_view::npos) return "export_pptx";
  if (contains_any(text, run_words)) return "run_engine:panel_" + std::to_string(panel_number);
  if (text.find("lock") != std::string_view::npos) return "lock_panel";
  return std::nullopt;
}

}  // namespace

std::string normalise_message(std::string_view message) {
  const std::string_view trimmed = trim_white_space(message);
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(trimmed.data(), static_cast<std::int32_t>(trimmed.size())));
  // The root locale keeps the result independent of the user's language settings; a Turkish
  // locale, for one, would lower "I" to a letter the word lists do not contain.
  text.toLower(icu::Locale::getRoot());
  std::string lowered;
  text.toUTF8String(lowered);
  return lowered;
}

std::optional<double> parse_decimal_word(std::string_view word) {
  bool negative = false;
  // One sign is taken off here and the unsigned reader accepts none, so "-3" gives -3 while "--3"
  // is refused.
  if (!word.empty() && (word.front() == '+' || word.front() == '-')) {
    negative = word.front() == '-';
    word.remove_prefix(1);
  }
  auto value = parse_unsigned_decimal(word);
  if (!value) return std::nullopt;
  return negative ? -*value : *value;
}

WhatIfParams classify_what_if(std::string_view normalised) {
  // Repeats are dropped too, so "what if what if x" leaves "x". The plain form goes first, then
  // the hyphenated one.
  std::string_view rest = strip_repeated_prefix(normalised, what_if_prefix);
  rest = trim_white_space(strip_repeated_prefix(rest, what_if_hyphen_prefix));
  const auto words = split_words(rest);
  // Stops one short of the last word because each number needs a successor; writing the bound as
  // an addition also keeps it right for an empty list.
  for (std::size_t word_idx = 0; word_idx + 1 < words.size(); ++word_idx) {
    const auto value = parse_decimal_word(words[word_idx]);
    // The first number directly followed by a day word wins. In "3 crews slip 5 days" the 3 is
    // passed over, and the result is 5 with the hint "3 crews".
    if (value && is_day_word(words[word_idx + 1])) {
      return WhatIfParams{hint_from_words(std::span(words).first(word_idx)), *value};
    }
  }
  // Without such a pair the whole remaining text is the hint, endings included, and the days are
  // 0.
  return WhatIfParams{std::string(rest), 0.0};
}

MessageClassification classify(const ClassifyMessageRequest& request) {
  const std::string text = normalise_message(request.message);
  // Must come before the question test, as "what if" contains "what". Trimming removes the blank
  // both prefixes end in, so a bare "what if" fails here and ends as a question.
  if (text.starts_with(what_if_prefix) || text.starts_with(what_if_hyphen_prefix)) {
    return {"command", command_confidence, "what_if", classify_what_if(text)};
  }
  // Tested before the questions, so "run it?" is a command despite its question mark.
  if (starts_with_any(text, command_verbs)) {
    return {"command", command_confidence, command_action(text, request.panel_number),
            std::nullopt};
  }
  // Looks anywhere in the text and inside words, and comes before the narrative test: "note why it
  // slipped" is a question.
  if (contains_any(text, question_words)) {
    return {"question", question_confidence, std::nullopt, std::nullopt};
  }
  if (contains_any(text, narrative_words)) {
    return {"narrative", narrative_confidence, std::nullopt, std::nullopt};
  }
  // An empty or all-blank message ends here too, since no list entry matches an empty text.
  return {"unknown", fallback_confidence, std::nullopt, std::nullopt};
}

}  // namespace quorvelin::commands
