// Writes a synthetic XER export: `gen-xer [--shape realistic|chain] N OUT` with N activities
// (and a baseline copy), of the realistic network unless `--shape chain` asks for the old
// single chain. Prints {"activities":N,"shape":...,"bytes":size,"path":OUT}.
#include <charconv>
#include <cstdio>
#include <fstream>
#include <string_view>

#include <fmt/format.h>

#include "core/json_writer.hpp"
#include "support/xer_generator.hpp"

int main(int argc, char** argv) {
  using quorvelin::bench::XerShape;
  std::string_view shape_text = "realistic";
  int first = 1;
  if (argc > 2 && std::string_view(argv[1]) == "--shape") {
    shape_text = argv[2];
    first = 3;
  }
  const auto shape = quorvelin::bench::xer_shape_from_text(shape_text);
  std::size_t activities = 0;
  const std::string_view count = argc == first + 2 ? argv[first] : "";
  if (!shape || argc != first + 2 ||
      std::from_chars(count.data(), count.data() + count.size(), activities).ec != std::errc{} ||
      activities == 0) {
    std::fputs("usage: gen-xer [--shape realistic|chain] N OUT   (N activities, at least 1)\n",
               stderr);
    return 2;
  }
  const char* out_path = argv[first + 1];
  const std::string text =
      quorvelin::bench::generate_xer({.activities = activities, .shape = *shape});
  std::ofstream out(out_path, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) {
    std::fputs("gen-xer: could not write the output file\n", stderr);
    return 1;
  }
  std::string path;
  quorvelin::core::append_json_string(path, out_path);
  fmt::print("{{\"activities\":{},\"shape\":\"{}\",\"bytes\":{},\"path\":{}}}\n", activities,
             shape_text, text.size(), path);
  return 0;
}
