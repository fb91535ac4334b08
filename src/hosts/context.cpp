/*
 * Builds the constant application description and parses semantic versions strictly. The parser
 * cuts the text from the right, build metadata first and pre-release next, then reads the three
 * numbers that remain. The builder runs its own version text through that parser before it fills
 * in the window, icon and capability.
 */
#include "hosts/context.hpp"

#include <charconv>
#include <cstdlib>

namespace quorvelin::hosts {
namespace {

bool parse_number(std::string_view text, std::uint64_t& number) {
  // A lone "0" passes but "01" does not, as semantic versions forbid leading zeros.
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return false;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The whole text must be used up: "12a" stops at the letter and fails, and a value beyond 64
  // bits fails through the error code.
  return failure == std::errc() && end == text.data() + text.size();
}

bool valid_identifiers(std::string_view text) {
  if (text.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    // With no dot left the count is huge and substr clamps it to the end of the text.
    const std::string_view part = text.substr(start, dot - start);
    // Catches a leading, doubled or trailing dot: "rc..1" has an empty middle part, "rc." an empty
    // last one.
    if (part.empty()) return false;
    for (char c : part) {
      const bool allowed =
          (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!allowed) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

bool parse_semantic_version(std::string_view text, SemanticVersion& version) {
  SemanticVersion parsed;
  // The plus is looked for before the dash because metadata may hold dashes: "1.0.0+a-b" has no
  // pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    parsed.build_metadata = text.substr(plus + 1);
    if (!valid_identifiers(parsed.build_metadata)) return false;
    text = text.substr(0, plus);
  }
  // Only the first dash separates, so "1.2.3-rc-1" gives the pre-release "rc-1".
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    parsed.pre_release = text.substr(dash + 1);
    if (!valid_identifiers(parsed.pre_release)) return false;
    text = text.substr(0, dash);
  }
  const auto first = text.find('.');
  const auto second = first == std::string_view::npos ? first : text.find('.', first + 1);
  if (second == std::string_view::npos) return false;
  if (!parse_number(text.substr(0, first), parsed.major) ||
      !parse_number(text.substr(first + 1, second - first - 1), parsed.minor) ||
      !parse_number(text.substr(second + 1), parsed.patch)) {
    return false;
  }
  // The caller's version is written only here, so a failed parse leaves it as it was.
  version = std::move(parsed);
  return true;
}

AppContext build_app_context() {
  AppContext context;
  context.product_name = "Quorvelin";
  context.version_text = "0.1.0";
  // The built-in text is well formed; a broken one must stop start-up, not run on silently.
  if (!parse_semantic_version(context.version_text, context.version)) std::abort();
  context.authors = "Quorvelin <team@quorvelin.com>";
  context.description = "Quorvelin: project controls for Primavera P6 schedules";
  context.package_name = "quorvelin";
  context.identifier = "com.quorvelin.desktop";
  context.front_end_folder = "../dist";
  context.dev_server_url = "http://localhost:5173";
  context.windows.push_back(WindowConfig{
      .label = "main",
      .url = "index.html",
      .title = "Quorvelin",
      .width = 1440,
      .height = 900,
      .min_width = 1280,
      .min_height = 720,
      .center = true,
      .maximized = true,
      .file_drop = true,
  });
  // Every pixel opaque #1A1A18, the colour of the application header.
  context.window_icon.rgba.reserve(Icon::size * Icon::size * 4);
  // 32 x 32 pixels of four bytes make 4096 bytes, the size the reader's row stride counts on.
  for (int pixel = 0; pixel < Icon::size * Icon::size; ++pixel) {
    context.window_icon.rgba.insert(context.window_icon.rgba.end(), {0x1A, 0x1A, 0x18, 0xFF});
  }
  // The main window gets the shell's default set, so the page can listen for file drops.
  context.capabilities.push_back(Capability{"default", {"main"}, {"core:default"}});
  return context;
}

}  // namespace quorvelin::hosts
