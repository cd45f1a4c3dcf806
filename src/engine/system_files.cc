/*
 * Reads the opening bytes of a file into a string, and separately parses cgroup lines already in
 * memory into mount and path pairs; the two steps share no state, and malformed lines are skipped.
 */
#include "engine/system_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace pathclear {

namespace {

// Whether the comma-separated `controllers` of a cgroup v1 line hold `controller`.
bool holds(std::string_view controllers, std::string_view controller) {
  while (!controllers.empty()) {
    const size_t comma = std::min(controllers.find(','), controllers.size());
    if (controllers.substr(0, comma) == controller) return true;
    // Clamped because the last name has no comma after it: "cpu,cpuacct" leaves "cpuacct", then
    // nothing, which ends the loop.
    controllers.remove_prefix(std::min(comma + 1, controllers.size()));
  }
  return false;
}

}  // namespace

std::string read_start(const std::string& path, size_t most) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string text(most, '\0');
  size_t got = 0;
  while (got < most) {
    const ssize_t n = ::read(fd, text.data() + got, most - got);
    if (n < 0 && errno == EINTR) continue;
    // End of file and a failed read both stop here, keeping the bytes already got.
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  text.resize(got);
  return text;
}

std::vector<CgroupDirectory> cgroup_directories(std::string_view own_cgroups,
                                                std::string_view controller,
                                                const std::string& mount_root) {
  std::vector<CgroupDirectory> found;
  for (size_t at = 0; at < own_cgroups.size();) {
    // A last line without a newline ends at the text's end, and at then passes the size.
    const size_t end = std::min(own_cgroups.find('\n', at), own_cgroups.size());
    const std::string_view line = own_cgroups.substr(at, end - at);
    at = end + 1;
    const size_t first = line.find(':');
    // Only the first two colons split the line, so the path may hold more.
    const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const bool v2 = line.substr(0, first) == "0" && controllers.empty();
    if (!v2 && !holds(controllers, controller)) continue;
    // With root "/r", "4:cpu,cpuacct:/a" gives mount "/r/cpu,cpuacct" and path "/a"; "0::/a" gives
    // mount "/r".
    found.push_back({v2 ? mount_root : mount_root + "/" + std::string(controllers),
                     std::string(line.substr(second + 1)), v2});
  }
  return found;
}

}  // namespace pathclear
