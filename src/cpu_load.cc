/*
 * Estimates the CPUs that other work keeps busy from one read of /proc/loadavg. The text is cut
 * into fields from the front, the one-minute average and the thread counts are parsed strictly,
 * and busy_of() takes the smaller of the rounded average and the runnable threads besides the
 * caller. A failed read, or a field in use that does not parse, gives nullopt rather than a guess.
 */
#include "cpu_load.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace pathclear {

namespace {

// The next field of `text` separated by spaces, taken off its front; empty when none is.
std::string_view next_field(std::string_view& text) {
  // With nothing found, the search returns npos, which min() turns into the end of the text, so
  // remove_prefix() stays in range.
  const size_t begin = std::min(text.find_first_not_of(' '), text.size());
  text.remove_prefix(begin);
  const size_t end = std::min(text.find_first_of(" \n"), text.size());
  const std::string_view field = text.substr(0, end);
  text.remove_prefix(end);
  return field;
}

// A non-negative decimal count that is the whole of `field`.
std::optional<size_t> count_of(std::string_view field) {
  size_t value = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (field.empty() || error != std::errc() || end != field.data() + field.size()) {
    return std::nullopt;
  }
  return value;
}

// A load average: digits, a point and digits, as the kernel prints it.
std::optional<double> average_of(std::string_view field) {
  const size_t point = field.find('.');
  if (point == std::string_view::npos) return std::nullopt;
  const std::optional<size_t> whole = count_of(field.substr(0, point));
  const std::string_view decimals = field.substr(point + 1);
  const std::optional<size_t> part = count_of(decimals);
  if (!whole || !part || decimals.size() > 6) return std::nullopt;
  // The number of decimals sets the scale, so leading zeros count: "1.05" gives 1 + 5 / 100.
  return static_cast<double>(*whole) +
         static_cast<double>(*part) / std::pow(10.0, static_cast<double>(decimals.size()));
}

}  // namespace

size_t busy_of(size_t runnable, double minute_average) {
  const size_t others = runnable > 0 ? runnable - 1 : 0;
  const double rounded = std::floor(std::max(minute_average, 0.0) + 0.5);
  // Compared as doubles first, so the cast is made for a value below `others`, which fits size_t.
  return rounded < static_cast<double>(others) ? static_cast<size_t>(rounded) : others;
}

std::optional<size_t> cpus_busy_elsewhere(std::string_view loadavg) {
  const std::optional<double> minute = average_of(next_field(loadavg));
  next_field(loadavg);  // five minutes
  next_field(loadavg);  // fifteen minutes
  const std::string_view threads = next_field(loadavg);
  const size_t slash = threads.find('/');
  if (!minute || slash == std::string_view::npos) return std::nullopt;
  const std::optional<size_t> runnable = count_of(threads.substr(0, slash));
  if (!runnable || !count_of(threads.substr(slash + 1))) return std::nullopt;
  // For "0.52 0.38 0.31 3/412 9876", 3 runnable threads leave 2 others and 0.52 rounds to 1, so
  // the result is 1.
  return busy_of(*runnable, *minute);
}

std::optional<size_t> cpus_busy_elsewhere() {
  const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char text[256];
  const ssize_t got = ::read(fd, text, sizeof text);
  ::close(fd);
  if (got <= 0) return std::nullopt;
  return cpus_busy_elsewhere(std::string_view(text, static_cast<size_t>(got)));
}

}  // namespace pathclear
