// The readers of stored configuration documents: a backup slide's chart configuration (and the
// slide commands' check of it) and the chunking engine's configuration.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "commands/charts.hpp"
#include "engines/chunking.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvelin;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)commands::parse_chart_config(text);
  (void)commands::check_chart_config(text);
  (void)commands::check_layout_type(text);
  (void)engines::parse_chunking_config(text);
  return 0;
}
