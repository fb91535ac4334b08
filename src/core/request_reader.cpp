#include "core/request_reader.hpp"

#include <nlohmann/json.hpp>

#include "core/json_writer.hpp"

namespace quorvelin::core {
namespace {

// A list of byte values cut out of a request text: the how-manyth array of the document
// (counted in the order the arrays open) and its bytes.
struct CutBytes {
  std::size_t array_ordinal;
  JsonBytes bytes;
};

// A request text with its byte lists cut out: each left as an empty list `[]`, so the arrays
// of the remaining text open in the same order as those of the whole text.
struct ReducedText {
  std::string text;
  std::vector<CutBytes> cuts;
};

bool is_json_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t skip_blanks(std::string_view text, std::size_t at) {
  while (at < text.size() && is_json_blank(text[at])) ++at;
  return at;
}

// The end of the string whose opening quote is at `at` (just past the closing quote), or npos
// when it is not closed.
std::size_t skip_string(std::string_view text, std::size_t at) {
  for (++at; at < text.size(); ++at) {
    if (text[at] == '\\') {
      ++at;
    } else if (text[at] == '"') {
      return at + 1;
    }
  }
  return std::string_view::npos;
}

// Scans the list opening at `at` when it is a non-empty JSON list of integers 0..255 written
// plainly (no sign, fraction, exponent or leading zero): exactly the lists the tree would hold
// as bytes. Gives the end of the list (past `]`) and appends the values to `out` when given,
// or nothing for any other list. A scan stops at the first character that does not fit, so
// scanning every list of a text stays linear in its length.
std::optional<std::size_t> scan_byte_list(std::string_view text, std::size_t at, std::size_t& count,
                                          JsonBytes* out) {
  count = 0;
  std::size_t pos = at + 1;
  while (true) {
    pos = skip_blanks(text, pos);
    if (pos >= text.size() || !is_digit(text[pos])) return std::nullopt;
    unsigned value = static_cast<unsigned>(text[pos++] - '0');
    if (value != 0) {
      for (int more = 0; more < 2 && pos < text.size() && is_digit(text[pos]); ++more) {
        value = value * 10 + static_cast<unsigned>(text[pos++] - '0');
      }
    }
    if (value > 255 || (pos < text.size() && is_digit(text[pos]))) return std::nullopt;
    ++count;
    if (out) out->push_back(static_cast<std::uint8_t>(value));
    pos = skip_blanks(text, pos);
    if (pos >= text.size()) return std::nullopt;
    if (text[pos] == ']') return pos + 1;
    if (text[pos] != ',') return std::nullopt;
    ++pos;
  }
}

// Byte lists are by far the largest part of any request that carries one (a file sent as a
// list of byte values), and the general JSON lexer spends most of the reading time on them;
// a plain scan reads them far faster. Strings are skipped so that a `[` inside one is never
// taken for a list. Text that is not JSON is left for the parser to refuse: a list is only cut
// where the whole text's tokens are the same with or without it.
std::optional<ReducedText> cut_byte_lists(std::string_view text) {
  std::optional<ReducedText> reduced;
  std::size_t copied = 0;
  std::size_t ordinal = 0;
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    if (c == '"') {
      at = skip_string(text, at);
      if (at == std::string_view::npos) break;
      continue;
    }
    if (c != '[') {
      ++at;
      continue;
    }
    const std::size_t this_ordinal = ordinal++;
    std::size_t count = 0;
    const auto end = scan_byte_list(text, at, count, nullptr);
    if (!end) {
      ++at;
      continue;
    }
    JsonBytes bytes;
    bytes.reserve(count);
    scan_byte_list(text, at, count, &bytes);
    if (!reduced) reduced.emplace();
    reduced->text.append(text.substr(copied, at + 1 - copied));
    reduced->text += ']';
    reduced->cuts.push_back({this_ordinal, std::move(bytes)});
    copied = *end;
    at = *end;
  }
  if (reduced) reduced->text.append(text.substr(copied));
  return reduced;
}

// Builds the order-keeping tree from nlohmann's SAX events, so duplicate keys and key order
// survive (its own object model would drop or sort them).
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  // The lists cut out of the text, in document order, to be put back where their empty
  // stand-ins open, and the deepest nesting allowed (none when absent).
  TreeBuilder(std::vector<CutBytes> cuts, std::optional<std::size_t> max_depth)
      : cuts_(std::move(cuts)), max_depth_(max_depth) {}

  bool null() override { return add(JsonValue{nullptr}); }
  bool boolean(bool value) override { return add(JsonValue{value}); }
  bool number_integer(number_integer_t value) override {
    return add(JsonValue{static_cast<std::int64_t>(value)});
  }
  bool number_unsigned(number_unsigned_t value) override {
    return add(JsonValue{static_cast<std::uint64_t>(value)});
  }
  bool number_float(number_float_t value, const string_t&) override {
    return add(JsonValue{value});
  }
  bool string(string_t& value) override { return add(JsonValue{std::move(value)}); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(JsonValue{JsonMembers{}}); }
  bool key(string_t& value) override {
    keys_.push_back(std::move(value));
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    const std::size_t ordinal = arrays_opened_++;
    if (next_cut_ < cuts_.size() && cuts_[next_cut_].array_ordinal == ordinal) {
      return open(JsonValue{std::move(cuts_[next_cut_++].bytes)});
    }
    return open(JsonValue{JsonBytes{}});
  }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& failure) override {
    if (error_.empty()) error_ = failure.what();
    return false;
  }

  std::expected<JsonValue, std::string> take(bool parsed) {
    if (!parsed || !root_) return std::unexpected(error_.empty() ? "invalid JSON" : error_);
    return std::move(*root_);
  }

 private:
  bool add(JsonValue value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return true;
    }
    auto& parent = open_.back().value;
    if (auto* members = std::get_if<JsonMembers>(&parent)) {
      members->push_back({std::move(keys_.back()), std::move(value)});
      keys_.pop_back();
      return true;
    }
    if (auto* bytes = std::get_if<JsonBytes>(&parent)) {
      const auto* number = std::get_if<std::uint64_t>(&value.value);
      if (number && *number <= 255) {
        bytes->push_back(static_cast<std::uint8_t>(*number));
        return true;
      }
      parent = expand_bytes(*bytes);
    }
    std::get<JsonArray>(parent).push_back(std::move(value));
    return true;
  }
  bool open(JsonValue container) {
    if (max_depth_ && open_.size() >= *max_depth_) {
      error_ = "recursion limit exceeded";
      return false;
    }
    open_.push_back(std::move(container));
    return true;
  }
  bool close() {
    JsonValue done = std::move(open_.back());
    if (const auto* bytes = std::get_if<JsonBytes>(&done.value); bytes && bytes->empty()) {
      done.value = JsonArray{};
    }
    open_.pop_back();
    return add(std::move(done));
  }

  std::vector<CutBytes> cuts_;
  std::optional<std::size_t> max_depth_;
  std::size_t next_cut_ = 0;
  std::size_t arrays_opened_ = 0;
  std::vector<JsonValue> open_;
  std::vector<std::string> keys_;
  std::optional<JsonValue> root_;
  std::string error_;
};

void append_debug_string(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// One JSON value with nothing around it but space, tab, line feed or carriage return.
std::expected<JsonValue, std::string> parse_tree(std::string_view text, std::vector<CutBytes> cuts,
                                                 std::optional<std::size_t> max_depth) {
  TreeBuilder builder(std::move(cuts), max_depth);
  bool parsed = false;
  try {
    parsed = nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json,
                                       /*strict=*/true, /*ignore_comments=*/false);
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  return builder.take(parsed);
}

// "[json.exception.parse_error.101] parse error at ..." without its tag: the rest says what
// failed.
std::string without_library_tag(std::string message) {
  if (const auto tag_end = message.find("] "); tag_end != std::string::npos) {
    message.erase(0, tag_end + 2);
  }
  return message;
}

}  // namespace

JsonArray expand_bytes(const JsonBytes& bytes) {
  JsonArray elements;
  elements.reserve(bytes.size());
  for (std::uint8_t byte : bytes) elements.emplace_back().value.emplace<std::uint64_t>(byte);
  return elements;
}

std::expected<JsonValue, std::string> parse_json_value(std::string_view text) {
  auto reduced = cut_byte_lists(text);
  if (reduced) text = reduced->text;
  // The depth limit keeps a hostile nesting from exhausting the stack while the tree is built
  // and freed; no request of this system nests anywhere near it.
  return parse_tree(text, reduced ? std::move(reduced->cuts) : std::vector<CutBytes>{},
                    max_json_depth);
}

std::expected<JsonValue, std::string> parse_json_document(std::string_view text) {
  auto tree = parse_tree(text, {}, max_json_depth);
  if (!tree) return std::unexpected(without_library_tag(std::move(tree.error())));
  return tree;
}

const JsonValue* find_member(const JsonValue& object, std::string_view key) {
  const auto* members = std::get_if<JsonMembers>(&object.value);
  if (!members) return nullptr;
  const JsonValue* found = nullptr;
  for (const auto& [name, value] : *members) {
    if (name == key) found = &value;
  }
  return found;
}

JsonValue* find_member(JsonValue& object, std::string_view key) {
  return const_cast<JsonValue*>(find_member(std::as_const(object), key));
}

std::string describe_unexpected(const JsonValue& value) {
  struct Describe {
    std::string operator()(std::nullptr_t) const { return "null"; }
    std::string operator()(bool flag) const { return fmt::format("boolean `{}`", flag); }
    std::string operator()(std::int64_t number) const {
      return fmt::format("integer `{}`", number);
    }
    std::string operator()(std::uint64_t number) const {
      return fmt::format("integer `{}`", number);
    }
    std::string operator()(double number) const {
      return fmt::format("floating point `{}`", format_json_number(number));
    }
    std::string operator()(const std::string& text) const {
      std::string out = "string ";
      append_debug_string(out, text);
      return out;
    }
    std::string operator()(const JsonArray&) const { return "sequence"; }
    std::string operator()(const JsonMembers&) const { return "map"; }
    std::string operator()(const JsonBytes&) const { return "sequence"; }
  };
  return std::visit(Describe{}, value.value);
}

std::string invalid_type(const JsonValue& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_unexpected(found), expected);
}

std::string missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }

std::string duplicate_field(std::string_view name) {
  return fmt::format("duplicate field `{}`", name);
}

std::string invalid_record_length(std::size_t found, std::string_view record_name,
                                  std::size_t field_count) {
  return fmt::format("invalid length {}, expected struct {} with {} {}", found, record_name,
                     field_count, field_count == 1 ? "element" : "elements");
}

std::string too_many_elements(std::size_t found) {
  return fmt::format("invalid length {}, expected fewer elements in array", found);
}

}  // namespace quorvelin::core
