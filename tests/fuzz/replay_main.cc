// Runs every file given, or every regular file in each directory given, once through the
// fuzz target, so that the target and its corpus keep building and passing without clang.
// Like the fuzzer's malloc limit, a cap on the address space turns an allocation sized by a
// header count instead of by the input read into a failed run (the target then aborts on
// the "out of memory" exit).
#include <sys/resource.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "../address_sanitizer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// Far above what a run over the small corpus inputs needs.
constexpr rlim_t kAddressSpaceBytes = rlim_t{1} << 30;

void limit_address_space() {
  // AddressSanitizer's shadow memory needs the address space.
  if (pathclear::test::kAddressSanitizer) return;
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0) return;
  limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? kAddressSpaceBytes
                                                   : std::min(limit.rlim_max, kAddressSpaceBytes);
  if (::setrlimit(RLIMIT_AS, &limit) != 0) std::perror("fuzz_replay: setrlimit");
}

bool replay(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "fuzz_replay: cannot read %s\n", file.c_str());
    return false;
  }
  std::fprintf(stderr, "fuzz_replay: running %s\n", file.c_str());
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  limit_address_space();
  size_t replayed = 0;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path arg = argv[i];
    std::error_code ec;
    if (std::filesystem::is_directory(arg, ec)) {
      for (const auto& entry : std::filesystem::directory_iterator(arg)) {
        if (!entry.is_regular_file()) continue;
        if (!replay(entry.path())) return 1;
        ++replayed;
      }
    } else {
      if (!replay(arg)) return 1;
      ++replayed;
    }
  }
  std::printf("fuzz_replay: %zu inputs replayed\n", replayed);
  // An empty corpus would pass without testing anything.
  return replayed == 0 ? 1 : 0;
}
