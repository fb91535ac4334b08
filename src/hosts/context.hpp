#pragma once
// The application context: the fixed description of Quorvelin that the hosts receive at
// start-up (who the application is, its one window and icon, the permissions its page has).
// It carries no behaviour and is never changed once built; the embedded front end is handed
// to the host beside it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvelin::hosts {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build_metadata;
};

struct WindowConfig {
  std::string label;
  std::string url;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool center = false;
  bool maximized = false;
  bool file_drop = true;
};

// A 32 x 32 image, 8-bit RGBA, row by row.
struct Icon {
  static constexpr int size = 32;
  std::vector<std::uint8_t> rgba;
};

// What the page is allowed of the shell's own facilities: one capability for the main window.
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;
  std::vector<std::string> permissions;
};

struct AppContext {
  std::string product_name;
  std::string version_text;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
  std::string identifier;
  std::string front_end_folder;
  std::string dev_server_url;
  std::vector<WindowConfig> windows;
  Icon window_icon;
  std::vector<Capability> capabilities;
};

// Parses "major.minor.patch[-pre][+build]"; false for any other text.
bool parse_semantic_version(std::string_view text, SemanticVersion& version);

// The context with its constant values.
AppContext build_app_context();

}  // namespace quorvelin::hosts
