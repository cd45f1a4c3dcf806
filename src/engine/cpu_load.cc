#include "engine/cpu_load.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "engine/system_files.h"

namespace pathclear {

namespace {

// The next field of `text` separated by spaces, taken off its front; empty when none is.
std::string_view next_field(std::string_view& text) {
  const size_t begin = std::min(text.find_first_not_of(' '), text.size());
  text.remove_prefix(begin);
  const size_t end = std::min(text.find_first_of(" \n"), text.size());
  const std::string_view field = text.substr(0, end);
  text.remove_prefix(end);
  return field;
}

// A decimal number of type T that is the whole of `field`: digits only for an unsigned T,
// a leading '-' allowed for a signed one.
template <class T>
std::optional<T> whole_number(std::string_view field) {
  T value = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (field.empty() || error != std::errc() || end != field.data() + field.size()) {
    return std::nullopt;
  }
  return value;
}

// A non-negative decimal count that is the whole of `field`.
std::optional<size_t> count_of(std::string_view field) { return whole_number<size_t>(field); }

// A load average: digits, a point and digits, as the kernel prints it.
std::optional<double> average_of(std::string_view field) {
  const size_t point = field.find('.');
  if (point == std::string_view::npos) return std::nullopt;
  const std::optional<size_t> whole = count_of(field.substr(0, point));
  const std::string_view decimals = field.substr(point + 1);
  const std::optional<size_t> part = count_of(decimals);
  if (!whole || !part || decimals.size() > 6) return std::nullopt;
  return static_cast<double>(*whole) +
         static_cast<double>(*part) / std::pow(10.0, static_cast<double>(decimals.size()));
}

// A file of one line's value, as the cgroup files of a quota are.
std::string read_short(const std::string& path) { return read_start(path, 256); }

// A decimal integer, perhaps negative, that is the whole of `text` but for a line's end.
std::optional<int64_t> integer_of(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  return whole_number<int64_t>(text);
}

// Keeps in `least` the smaller of it and `quota`, when there is a quota.
void keep_least(std::optional<size_t>& least, std::optional<size_t> quota) {
  if (quota) least = least ? std::min(*least, *quota) : *quota;
}

// The quota set on the cgroup directory `directory` itself, v2's or v1's.
std::optional<size_t> quota_in(const std::string& directory, bool v2) {
  if (v2) return cpus_of_cpu_max(read_short(directory + "/cpu.max"));
  const std::optional<int64_t> quota = integer_of(read_short(directory + "/cpu.cfs_quota_us"));
  const std::optional<int64_t> period = integer_of(read_short(directory + "/cpu.cfs_period_us"));
  if (!quota || !period) return std::nullopt;
  return cpus_of_quota(*quota, *period);
}

// The least quota of `path`'s cgroup and those above it, under the hierarchy's mount point
// `mount`.
std::optional<size_t> least_quota(const std::string& mount, std::string path, bool v2) {
  std::optional<size_t> least;
  // A path is a few levels deep; the bound only keeps a strange one from going on long.
  constexpr int kMostLevels = 64;
  for (int level = 0; level < kMostLevels; ++level) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    keep_least(least, quota_in(mount + (path == "/" ? "" : path), v2));
    const size_t slash = path.rfind('/');
    if (path.empty() || path == "/" || slash == std::string::npos) break;
    path.resize(std::max<size_t>(slash, 1));
  }
  return least;
}

// Busy CPUs from `runnable` threads at this instant, the caller's own among them.
size_t busy_of(size_t runnable) { return runnable > 0 ? runnable - 1 : 0; }

}  // namespace

std::optional<size_t> cpus_of_quota(int64_t quota, int64_t period) {
  if (quota < 0 || period <= 0) return std::nullopt;
  return std::max<int64_t>((quota + period - 1) / period, 1);
}

std::optional<size_t> cpus_of_cpu_max(std::string_view text) {
  std::string_view fields = text;
  const std::string_view quota = next_field(fields);
  const std::optional<int64_t> period = integer_of(next_field(fields));
  if (quota == "max" || !period) return std::nullopt;
  const std::optional<int64_t> amount = integer_of(quota);
  return amount ? cpus_of_quota(*amount, *period) : std::nullopt;
}

std::optional<size_t> cpu_quota() {
  return cpu_quota(read_start("/proc/self/cgroup", size_t{16} << 10), "/sys/fs/cgroup");
}

std::optional<size_t> cpu_quota(std::string_view lines, const std::string& mount_root) {
  std::optional<size_t> least;
  for (const CgroupDirectory& cgroup : cgroup_directories(lines, "cpu", mount_root)) {
    keep_least(least, least_quota(cgroup.mount, cgroup.path, cgroup.v2));
  }
  return least;
}

std::optional<size_t> cpus_busy_elsewhere(std::string_view loadavg) {
  // The averages of one, five and fifteen minutes only show that the text is the kernel's.
  bool averages = true;
  for (int k = 0; k < 3; ++k) averages = average_of(next_field(loadavg)).has_value() && averages;
  const std::string_view threads = next_field(loadavg);
  const size_t slash = threads.find('/');
  if (!averages || slash == std::string_view::npos) return std::nullopt;
  const std::optional<size_t> runnable = count_of(threads.substr(0, slash));
  if (!runnable || !count_of(threads.substr(slash + 1))) return std::nullopt;
  return busy_of(*runnable);
}

std::optional<size_t> cpus_busy_elsewhere() {
  const std::string text = read_short("/proc/loadavg");
  if (text.empty()) return std::nullopt;
  return cpus_busy_elsewhere(text);
}

}  // namespace pathclear
