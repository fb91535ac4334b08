#pragma once
// The one-line debug notation that error texts use to show records: quoted, escaped texts,
// numbers with at least one fraction digit, None / Some(...) for optional texts. Error texts
// are read by people and matched by tests, so every writer of that notation goes through here.

#include <optional>
#include <string>
#include <string_view>

namespace quorvelin::engines {

// The text in double quotes. `"` and `\` get a backslash; tab, carriage return, line feed and
// NUL become \t, \r, \n and \0; characters that do not print (controls, format characters,
// separators other than the plain blank, private-use and unassigned code points) and combining
// marks become \u{hex}. A byte that is not valid UTF-8 is shown as \u{fffd}.
std::string debug_quoted(std::string_view text);

// Shortest digits that read back to the same double, with at least one fraction digit (8.0,
// -16.0); exponent form for magnitudes of 1e16 and above or below 1e-4 (1e16, 1.5e-5); "NaN",
// "inf" and "-inf" for values that are not finite.
std::string debug_number(double value);

// "None" or Some("text").
std::string debug_optional_text(const std::optional<std::string>& text);

}  // namespace quorvelin::engines
