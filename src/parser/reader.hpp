#pragma once
// The XER file reader. An XER export is line-based text: an ERMHDR header line, then for each
// table a %T line with its name, a %F line with its field names and one %R line per row, all
// tab-separated, and a closing %E line. `read_xer` checks that the bytes are such a file,
// converts the PROJECT rows and keeps the raw rows of the nine other tables the schedule is
// built from; it judges no schedule content.
//
// Exports may run to 100 MB, so rows are not split into cells while reading: a row is kept as
// a view of its line, and `RowCells` splits it when a converter reads it. The views point into
// the bytes given to `read_xer`; when the bytes had to be decoded from Windows-1252, the few
// lines that hold a byte above 0x7F are decoded into the file's own storage and their views
// point there (every other line reads the same in both encodings). Either way the views stay
// valid while both the bytes and the `XerFile` (or a copy of it) live.

#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "parser/types.hpp"

namespace quorvelin::parser {

// The two header values of line 1, each as written.
struct XerHeader {
  std::optional<std::string> version;
  std::optional<std::string> export_date;
};

// One raw row: the cells of a %R line, still joined by tabs. There is always at least one cell.
struct XerRow {
  std::string_view text;

  // Every cell, in field position order.
  std::vector<std::string_view> cells() const;
};

// One table: its latest %F field names and its rows in file order. A table the file lacks has
// neither.
struct XerTable {
  std::vector<std::string> fields;
  std::vector<XerRow> rows;

  // Position of the first field named exactly `name`; absent when there is none.
  std::optional<std::size_t> column(std::string_view name) const;
};

// Reads cells of one row at a time; reusing one `RowCells` over a table keeps the split free of
// allocations once its buffer has grown to the row width.
class RowCells {
 public:
  // Splits the first `limit` cells of `row` (all of them by default).
  void load(const XerRow& row, std::size_t limit = static_cast<std::size_t>(-1));
  // The cell at `column`; empty text when the column is absent or the row is shorter.
  std::string_view at(std::optional<std::size_t> column) const {
    return column && *column < cells_.size() ? cells_[*column] : std::string_view{};
  }

 private:
  std::vector<std::string_view> cells_;
};

// One PROJECT row.
struct XerProject {
  std::string proj_id;
  std::string proj_short_name;
  std::optional<IsoDateTime> last_recalc_date;
  std::optional<std::string> clndr_id;
  std::optional<std::string> orig_proj_id;
  bool project_flag = true;
  std::optional<double> critical_drtn_hr_cnt;
  std::optional<std::string> critical_path_type;
};

struct XerFile {
  XerHeader header;
  std::vector<XerProject> projects;
  XerTable task;
  XerTable taskpred;
  XerTable calendar;
  XerTable projwbs;
  XerTable rsrc;
  XerTable taskrsrc;
  XerTable taskactv;
  XerTable actvtype;
  XerTable actvcode;
  // Every %T name in file order, read and skipped tables alike, repeats included.
  std::vector<std::string> table_names;
  // The decoded lines of a Windows-1252 input, which their rows point into.
  std::shared_ptr<const std::deque<std::string>> decoded_lines;
};

// Reads a whole XER export. Fails with XER_EMPTY_FILE (no bytes, or no line after the byte
// order mark), XER_ENCODING_ERROR (bytes that are neither UTF-8 nor, containing a NUL byte,
// single-byte text), INVALID_XER_FORMAT (line 1 is not an ERMHDR record) or XER_TRUNCATED (no
// %E line). Text that is not UTF-8 but has no NUL byte is read as Windows-1252, the code page
// P6 writes. Skipped tables, unknown line kinds, rows outside a table and unreadable PROJECT
// values are not errors.
std::expected<XerFile, core::AppError> read_xer(std::string_view bytes);

// Converts one PROJECT row, pairing cells with the field names by position (a later duplicate
// name wins). Cannot fail.
XerProject convert_project(const std::vector<std::string>& fields,
                           const std::vector<std::string_view>& cells);

}  // namespace quorvelin::parser
