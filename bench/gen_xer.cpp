// Writes a synthetic XER export: `gen-xer N OUT` with N activities (and a baseline copy).
// Prints {"activities":N,"bytes":size,"path":OUT}.
#include <charconv>
#include <cstdio>
#include <fstream>
#include <string_view>

#include <fmt/format.h>

#include "core/json_writer.hpp"
#include "support/xer_generator.hpp"

int main(int argc, char** argv) {
  std::size_t activities = 0;
  const std::string_view count = argc == 3 ? argv[1] : "";
  if (argc != 3 ||
      std::from_chars(count.data(), count.data() + count.size(), activities).ec != std::errc{} ||
      activities == 0) {
    std::fputs("usage: gen-xer N OUT   (N activities, at least 1)\n", stderr);
    return 2;
  }
  const std::string text = quorvelin::bench::generate_xer({.activities = activities});
  std::ofstream out(argv[2], std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) {
    std::fputs("gen-xer: could not write the output file\n", stderr);
    return 1;
  }
  std::string path;
  quorvelin::core::append_json_string(path, argv[2]);
  fmt::print("{{\"activities\":{},\"bytes\":{},\"path\":{}}}\n", activities, text.size(), path);
  return 0;
}
