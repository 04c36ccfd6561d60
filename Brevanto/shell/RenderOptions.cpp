/*
 * Turns a render run's argument list into plain options and works out a picture's size in pixels.
 * An option that is missing or cannot be read falls back to its default, so from() has no failure
 * to report.
 */
#include "Brevanto/shell/RenderOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace brevanto {

namespace {

std::optional<std::string> valueOf(const std::vector<std::string>& arguments,
                                   const std::string& option) {
  // The next argument is taken whatever it looks like: "--query --only x" gives the query "--only"
  // and still the folder "x".
  for (std::size_t i = 0; i < arguments.size(); ++i)
    if (arguments[i] == option)
      return i + 1 < arguments.size() ? std::optional(arguments[i + 1]) : std::nullopt;
  return std::nullopt;
}

// The whole text as a decimal number; leading blanks or trailing characters make it unreadable.
std::optional<double> decimal(const std::string& text) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
  // strtod sets errno only on a range error, so an old ERANGE would reject a good number.
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || errno == ERANGE) return std::nullopt;
  return value;
}

}  // namespace

RenderOptions RenderOptions::from(const std::vector<std::string>& arguments) {
  RenderOptions options;
  if (auto look = valueOf(arguments, "--appearance")) options.dark = *look != "light";
  if (auto text = valueOf(arguments, "--scale")) {
    const auto value = decimal(*text);
    if (value && *value != 1) options.scale = value;
  }
  options.query = valueOf(arguments, "--query").value_or("");
  options.only = valueOf(arguments, "--only");
  return options;
}

std::optional<std::pair<int, int>> RenderOptions::pixelSize(double width, double height,
                                                            double scale) {
  // 300.5 by 200 at 1.5 is 450.75 by 300, so 450 by 300 pixels.
  const double w = std::trunc(width * scale);
  const double h = std::trunc(height * scale);
  if (!std::isfinite(w) || !std::isfinite(h) || w < 1 || h < 1 || w > kMaxSide || h > kMaxSide)
    return std::nullopt;
  return std::pair(static_cast<int>(w), static_cast<int>(h));
}

}  // namespace brevanto
