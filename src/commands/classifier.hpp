#pragma once
// The chat message classifier: a fixed, ordered table of text rules sorts one message into
// "command", "question", "narrative" or "unknown", with a fixed confidence per rule, a
// suggested action for commands and, for "what if" messages, the activity and days of delay.
//
// Every rule looks at the message trimmed of Unicode white space and fully lower-cased
// (language-independent Unicode mapping), compared byte for byte on its UTF-8 form; prefix
// and substring tests need no word boundary. Deterministic and stateless.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/reply.hpp"
#include "core/request_reader.hpp"

namespace quorvelin::commands {

struct ClassifyMessageRequest {
  std::string message;
  std::int32_t panel_number = 0;  // any value; only copied into the run action

  static constexpr std::string_view record_name = "ClassifyMessageRequest";
  static constexpr auto fields() {
    return std::tuple{core::field("message", &ClassifyMessageRequest::message),
                      core::field("panel_number", &ClassifyMessageRequest::panel_number)};
  }
};

struct WhatIfParams {
  std::string activity_hint;
  double delay_days = 0.0;  // may be negative, zero or not finite

  // A delay that is not finite is written as null; whole values carry a fraction (5.0).
  static constexpr auto fields() {
    using R = WhatIfParams;
    return std::tuple{core::field("activity_hint", &R::activity_hint),
                      core::field("delay_days", &R::delay_days)};
  }
};

struct MessageClassification {
  std::string classification;
  double confidence = 0.0;
  std::optional<std::string> action;
  std::optional<WhatIfParams> params;

  static constexpr auto fields() {
    using R = MessageClassification;
    return std::tuple{core::field("classification", &R::classification),
                      core::field("confidence", &R::confidence), core::field("action", &R::action),
                      core::field("params", &R::params)};
  }
};

// The classification with the request id written before its fields.
struct ClassifyMessageResponse : MessageClassification {
  std::string request_id;

  static constexpr auto fields() {
    return std::tuple_cat(
        std::tuple{core::field("request_id", &ClassifyMessageResponse::request_id)},
        MessageClassification::fields());
  }
};

// White space trimmed from both ends, then the full Unicode lower-case mapping.
std::string normalise_message(std::string_view message);

// True when the whole word is a decimal floating-point text: optional sign, digits with an
// optional point (at least one digit), optional exponent "e[sign]digits"; or inf, infinity,
// nan after an optional sign. The value is the nearest double (infinite when out of range).
std::optional<double> parse_decimal_word(std::string_view word);

// The activity and the delay of a normalised text that met the what-if rule.
WhatIfParams classify_what_if(std::string_view normalised);

// The first rule of the table that applies to the message decides.
MessageClassification classify(const ClassifyMessageRequest& request);

}  // namespace quorvelin::commands
