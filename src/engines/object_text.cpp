#include "engines/object_text.hpp"

#include <chrono>

namespace quorvelin::engines {

void append_json_datetime(std::string& out, core::DateTime value) {
  const std::chrono::year_month_day ymd{value.day};
  const int year = static_cast<int>(ymd.year());
  const auto nanos = value.time_of_day.count();
  // Results hold hundreds of thousands of whole-second dates: those are written digit by
  // digit; the rare others take the general formatter.
  if (year < 0 || year > 9999 || nanos % 1'000'000'000 != 0) {
    core::append_json_string(out, core::format_iso_datetime(value));
    return;
  }
  const auto seconds = nanos / 1'000'000'000;
  char buffer[21] = "\"0000-00-00T00:00:00";
  auto put = [&buffer](std::size_t at, unsigned number, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
      buffer[at + width - 1 - i] = static_cast<char>('0' + number % 10);
      number /= 10;
    }
  };
  put(1, static_cast<unsigned>(year), 4);
  put(6, static_cast<unsigned>(ymd.month()), 2);
  put(9, static_cast<unsigned>(ymd.day()), 2);
  put(12, static_cast<unsigned>(seconds / 3600), 2);
  put(15, static_cast<unsigned>(seconds / 60 % 60), 2);
  put(18, static_cast<unsigned>(seconds % 60), 2);
  out.append(buffer, 20);
  out += '"';
}

}  // namespace quorvelin::engines
