/*
 * Reads an XER text into an XerFile. read_xer picks the encoding, then read_lines takes the lines
 * of a LineCursor one by one, and classify says whether a line opens a table, names its fields,
 * holds a row or ends the file. PROJECT rows are converted at once; rows of the other known tables
 * stay unsplit views, cut at tabs when asked. Those views point into the caller's bytes or into
 * the decoded lines kept with the file, so the bytes must outlive the result.
 */
#include "parser/reader.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#include "core/log.hpp"
#include "core/utf8.hpp"
#include "parser/types.hpp"

namespace quorvelin::parser {
namespace {

constexpr std::string_view log_target = "quorvelin::parser::reader";

bool has_high_byte(std::string_view text) { return core::ascii_prefix(text) != text.size(); }

// The WHATWG windows-1252 mapping of 0x80..0x9F; every other byte is its Latin-1 code point.
constexpr std::array<char16_t, 32> cp1252_high = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string decode_windows_1252(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (const char byte : text) {
    const auto b = static_cast<unsigned char>(byte);
    if (b < 0x80) {
      out.push_back(byte);
      continue;
    }
    // Every code here is at least 0x80 and below 0x10000, so two or three bytes are enough. 0xE9
    // becomes C3 A9; 0x80 maps to 0x20AC and becomes E2 82 AC.
    const char32_t code = b < 0xA0 ? cp1252_high[b - 0x80] : b;
    if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    }
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
  return out;
}

// Splits at every tab, empty pieces included, appending at most `limit` pieces.
void split_tabs(std::string_view text, std::vector<std::string_view>& out, std::size_t limit) {
  out.clear();
  std::size_t pos = 0;
  // Two tabs between "a" and "b" give "a", "" and "b"; a tab at the end gives a last empty piece,
  // and an empty text gives one empty piece. When the limit is reached the rest of the text is
  // dropped.
  while (out.size() < limit) {
    const void* hit = std::memchr(text.data() + pos, '\t', text.size() - pos);
    if (hit == nullptr) {
      out.push_back(text.substr(pos));
      return;
    }
    const auto tab = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    out.push_back(text.substr(pos, tab - pos));
    pos = tab + 1;
  }
}

enum class LineKind { Ignored, End, Table, Fields, Row };

LineKind classify(std::string_view line) {
  if (line.size() < 2 || line[0] != '%') return LineKind::Ignored;
  const char kind = line[1];
  // The third character must separate, so "%EXTRA" is not an end record. Table, Fields and Row
  // lines all have at least 3 characters, which makes line.substr(3) valid in read_lines.
  const bool blank_or_tab = line.size() > 2 && (line[2] == '\t' || line[2] == ' ');
  const bool tab = line.size() > 2 && line[2] == '\t';
  if (kind == 'E' && (line.size() == 2 || blank_or_tab)) return LineKind::End;
  if (kind == 'T' && blank_or_tab) return LineKind::Table;
  if (kind == 'F' && tab) return LineKind::Fields;
  if (kind == 'R' && tab) return LineKind::Row;
  return LineKind::Ignored;
}

// Iterates over the lines of a text: a line ends at a line feed, and one carriage return just
// before that line feed is not part of it. A final line feed opens no further line.
class LineCursor {
 public:
  LineCursor(std::string_view text, std::deque<std::string>* decoded)
      : text_(text), decoded_(decoded) {}
  bool next(std::string_view& line) {
    if (pos_ >= text_.size()) return false;
    const void* hit = std::memchr(text_.data() + pos_, '\n', text_.size() - pos_);
    const std::size_t end =
        hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text_.data()) : text_.size();
    line = text_.substr(pos_, end - pos_);
    if (hit && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The deque matters: adding at its end leaves existing strings where they are, so views of
    // earlier lines stay valid. A pure ASCII line remains a view of the input.
    if (decoded_ && has_high_byte(line)) line = decoded_->emplace_back(decode_windows_1252(line));
    // Without a final line feed this passes the text size by one; the test at the top still ends
    // the iteration.
    pos_ = end + 1;
    ++number_;
    return true;
  }
  std::size_t number() const { return number_; }

 private:
  std::string_view text_;
  std::deque<std::string>* decoded_;
  std::size_t pos_ = 0;
  std::size_t number_ = 0;
};

XerHeader read_header(std::string_view line) {
  std::vector<std::string_view> fields;
  // Three pieces suffice: the record name, the version and the export date.
  split_tabs(line, fields, 3);
  XerHeader header;
  if (fields.size() > 1) header.version = std::string(fields[1]);
  if (fields.size() > 2) header.export_date = std::string(fields[2]);
  return header;
}

XerTable* table_named(XerFile& file, std::string_view name) {
  if (name == "TASK") return &file.task;
  if (name == "TASKPRED") return &file.taskpred;
  if (name == "CALENDAR") return &file.calendar;
  if (name == "PROJWBS") return &file.projwbs;
  if (name == "RSRC") return &file.rsrc;
  if (name == "TASKRSRC") return &file.taskrsrc;
  if (name == "TASKACTV") return &file.taskactv;
  if (name == "ACTVTYPE") return &file.actvtype;
  if (name == "ACTVCODE") return &file.actvcode;
  // PROJECT is not here because its rows become XerProject objects in read_lines instead of being
  // kept.
  return nullptr;
}

// Reads the lines of the text into `file`, from line 1 to the %E line. With `decoded` set,
// the text is Windows-1252 and each line holding a non-ASCII byte is decoded into it first.
std::expected<void, core::AppError> read_lines(std::string_view text, XerFile& file,
                                               std::deque<std::string>* decoded) {
  LineCursor lines(text, decoded);
  std::string_view line;
  // Also met by a text that held nothing but a byte order mark, since read_xer tests for emptiness
  // before removing it.
  if (!lines.next(line)) return std::unexpected(core::AppError(core::ErrorCode::XER_EMPTY_FILE));
  if (!line.starts_with("ERMHDR"))
    return std::unexpected(core::AppError(core::ErrorCode::INVALID_XER_FORMAT,
                                          "Line 1: expected ERMHDR record, found other content."));
  file.header = read_header(line);

  enum class Current { None, Project, Kept };
  Current current = Current::None;
  XerTable* table = nullptr;
  std::vector<std::string> fields;
  std::vector<std::string_view> cells;
  while (lines.next(line)) {
    switch (classify(line)) {
      case LineKind::Ignored:
        break;
      case LineKind::End:
        // The only successful way out; lines after %E are not read.
        return {};
      case LineKind::Table: {
        const std::string_view name = trim(line.substr(3));
        file.table_names.emplace_back(name);
        // Clears the names of the table before, or they would be matched to rows that come ahead
        // of the new %F line.
        fields.clear();
        table = table_named(file, name);
        current = table ? Current::Kept : name == "PROJECT" ? Current::Project : Current::None;
        if (current == Current::None)
          core::log::debug(log_target, "Line {}: skipping unknown table: {}", lines.number(), name);
        break;
      }
      case LineKind::Fields:
        split_tabs(line.substr(3), cells, static_cast<std::size_t>(-1));
        fields.assign(cells.begin(), cells.end());
        if (current == Current::Kept) table->fields = fields;
        break;
      case LineKind::Row:
        if (current == Current::Kept) {
          // The row keeps its text unsplit, so a table nobody reads costs no cell vectors.
          table->rows.push_back(XerRow{line.substr(3)});
        } else if (current == Current::Project) {
          split_tabs(line.substr(3), cells, static_cast<std::size_t>(-1));
          // Uses the names in force now, so %F has to come before the rows; otherwise no cell is
          // found and the project is left without its values.
          file.projects.push_back(convert_project(fields, cells));
        }
        break;
    }
  }
  return std::unexpected(core::AppError(
      core::ErrorCode::XER_TRUNCATED,
      fmt::format("Line {}: end-of-file reached without %E record.", lines.number())));
}

}  // namespace

std::vector<std::string_view> XerRow::cells() const {
  std::vector<std::string_view> out;
  split_tabs(text, out, static_cast<std::size_t>(-1));
  return out;
}

std::optional<std::size_t> XerTable::column(std::string_view name) const {
  // The first of two equal names wins here, unlike in convert_project.
  for (std::size_t pos = 0; pos < fields.size(); ++pos)
    if (fields[pos] == name) return pos;
  return std::nullopt;
}

void RowCells::load(const XerRow& row, std::size_t limit) { split_tabs(row.text, cells_, limit); }

XerProject convert_project(const std::vector<std::string>& fields,
                           const std::vector<std::string_view>& cells) {
  // Searching from the back makes the later of two equal field names win.
  const auto cell = [&](std::string_view name) -> std::optional<std::string_view> {
    // A known field beyond the end of a short row gives an empty view, an unknown field gives
    // nullopt.
    for (std::size_t pos = fields.size(); pos-- > 0;)
      if (fields[pos] == name) return pos < cells.size() ? cells[pos] : std::string_view{};
    return std::nullopt;
  };
  const auto optional_text = [&](std::string_view name) -> std::optional<std::string> {
    const auto value = cell(name);
    // Blank and missing both become absent, so readers test one state.
    if (!value || value->empty()) return std::nullopt;
    return std::string(*value);
  };
  XerProject project;
  project.proj_id = std::string(cell("proj_id").value_or(""));
  project.proj_short_name = std::string(cell("proj_short_name").value_or(""));
  // Only a field that exists is parsed; without it the member keeps the default of XerProject.
  if (const auto value = cell("last_recalc_date"))
    project.last_recalc_date = parse_xer_datetime(*value);
  project.clndr_id = optional_text("clndr_id");
  project.orig_proj_id = optional_text("orig_proj_id");
  if (const auto value = cell("project_flag")) project.project_flag = parse_flag(*value);
  if (const auto value = cell("critical_drtn_hr_cnt"))
    project.critical_drtn_hr_cnt = parse_float(*value);
  project.critical_path_type = optional_text("critical_path_type");
  return project;
}

std::expected<XerFile, core::AppError> read_xer(std::string_view bytes) {
  if (bytes.empty()) return std::unexpected(core::AppError(core::ErrorCode::XER_EMPTY_FILE));
  std::string_view text = bytes;
  // Removed first, as the first line has to start with ERMHDR.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);

  XerFile file;
  const std::size_t valid = core::valid_utf8_prefix(text);
  // P6 writes the system code page; almost every export has a single-byte currency sign.
  if (valid != text.size()) {
    // NUL bytes mean UTF-16 or a binary file, which no single-byte reading would make sense of.
    if (text.find('\0') != std::string_view::npos)
      return std::unexpected(
          core::AppError(core::ErrorCode::XER_ENCODING_ERROR,
                         fmt::format("Invalid UTF-8 at byte offset {}.", valid)));
    core::log::info(log_target,
                    "Input is not UTF-8 (first invalid byte at offset {}); reading it as "
                    "Windows-1252.",
                    valid);
    // The file takes over ownership of the decoded lines. Moving the pointer leaves the strings in
    // place, so the row views made by read_lines stay valid.
    auto decoded = std::make_shared<std::deque<std::string>>();
    if (auto read = read_lines(text, file, decoded.get()); !read)
      return std::unexpected(std::move(read.error()));
    file.decoded_lines = std::move(decoded);
    return file;
  }
  // Valid UTF-8 needs no decoded copy, so all rows are views of `bytes`.
  if (auto read = read_lines(text, file, nullptr); !read)
    return std::unexpected(std::move(read.error()));
  return file;
}

}  // namespace quorvelin::parser
