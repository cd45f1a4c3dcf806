// What the kernel tells of the process in files: the start of a short file under /proc or
// /sys, and where the process's cgroups are.
#ifndef PATHCLEAR_SYSTEM_FILES_H_
#define PATHCLEAR_SYSTEM_FILES_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pathclear {

// The first `most` bytes of the file at `path` at most, or "" when it cannot be read.
// Plain system calls: these files are read once per run, and streams would draw in the
// locale machinery for them.
std::string read_start(const std::string& path, size_t most);

// One cgroup of the process that a controller governs: its directory is mount + path.
struct CgroupDirectory {
  std::string mount;  // where its hierarchy is mounted, e.g. /sys/fs/cgroup/memory
  std::string path;   // the cgroup within that hierarchy, from "/"
  bool v2 = false;    // of the unified hierarchy (cgroup v2), whose files are named so
};

// The cgroups that `controller` ("memory", "cpu") may govern, in the order of the lines of
// `own_cgroups` (/proc/self/cgroup: "id:controllers:path"): cgroup v2's, whose line has id 0
// and no controllers, mounted at `mount_root`, and each v1 one whose comma-separated
// controllers hold `controller`, mounted at mount_root/controllers.
std::vector<CgroupDirectory> cgroup_directories(std::string_view own_cgroups,
                                                std::string_view controller,
                                                const std::string& mount_root);

}  // namespace pathclear

#endif  // PATHCLEAR_SYSTEM_FILES_H_
