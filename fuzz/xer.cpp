// The XER reader: the file's lines and tables, the survey an upload is answered with, and the
// schedule of the first two projects built from it with its validation.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "parser/export_contents.hpp"
#include "parser/reader.hpp"
#include "parser/schedule.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvelin::parser;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto file = read_xer(bytes);
  if (!file) return 0;
  RowCells cells;
  for (const auto& row : file->task.rows) cells.load(row);
  (void)inspect_xer(std::string(bytes));
  for (std::uint64_t project = 0; project < 2; ++project) (void)parse_schedule(bytes, project);
  return 0;
}
