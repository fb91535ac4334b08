#include "core/request_reader.hpp"

#include <nlohmann/json.hpp>

#include "core/json_writer.hpp"

namespace quorvelin::core {
namespace {

// Builds the order-keeping tree from nlohmann's SAX events, so duplicate keys and key order
// survive (its own object model would drop or sort them).
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return add(JsonValue{nullptr}); }
  bool boolean(bool value) override { return add(JsonValue{value}); }
  bool number_integer(number_integer_t value) override {
    return add(JsonValue{static_cast<std::int64_t>(value)});
  }
  bool number_unsigned(number_unsigned_t value) override {
    return add(JsonValue{static_cast<std::uint64_t>(value)});
  }
  bool number_float(number_float_t value, const string_t&) override { return add(JsonValue{value}); }
  bool string(string_t& value) override { return add(JsonValue{std::move(value)}); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(JsonValue{JsonMembers{}}); }
  bool key(string_t& value) override {
    keys_.push_back(std::move(value));
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(JsonValue{JsonArray{}}); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& failure) override {
    error_ = failure.what();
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
      members->emplace_back(std::move(keys_.back()), std::move(value));
      keys_.pop_back();
    } else {
      std::get<JsonArray>(parent).push_back(std::move(value));
    }
    return true;
  }
  bool open(JsonValue container) {
    open_.push_back(std::move(container));
    return true;
  }
  bool close() {
    JsonValue done = std::move(open_.back());
    open_.pop_back();
    return add(std::move(done));
  }

  std::vector<JsonValue> open_;
  std::vector<std::string> keys_;
  std::optional<JsonValue> root_;
  std::string error_;
};

void append_debug_string(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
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

}  // namespace

std::expected<JsonValue, std::string> parse_json_value(std::string_view text) {
  TreeBuilder builder;
  const bool parsed = nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json,
                                                /*strict=*/true, /*ignore_comments=*/false);
  return builder.take(parsed);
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
    std::string operator()(std::int64_t number) const { return fmt::format("integer `{}`", number); }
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
  };
  return std::visit(Describe{}, value.value);
}

std::string invalid_type(const JsonValue& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_unexpected(found), expected);
}

}  // namespace quorvelin::core
