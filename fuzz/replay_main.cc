// The fuzz targets' `main` in test builds, in place of libFuzzer's: every
// file of the seed folder given, in name order, goes once through the
// target, which aborts when one of its checks fails. Each file is named on
// standard output before it is replayed. A folder that cannot be listed or
// holds no seeds fails too: a target that replays nothing proves nothing.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "fuzz_input.h"
#include "support/files.h"
#include "support/text.h"

namespace {
namespace fs = std::filesystem;

int replay(const fs::path& folder) {
  std::vector<fs::path> seeds;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) seeds.push_back(it->path());
  if (ec) {
    std::fprintf(stderr, "cannot list %s: %s\n", mv::path_text(folder).c_str(), ec.message().c_str());
    return 1;
  }
  if (seeds.empty()) {
    std::fprintf(stderr, "no seeds in %s\n", mv::path_text(folder).c_str());
    return 1;
  }
  std::sort(seeds.begin(), seeds.end());
  for (const auto& seed : seeds) {
    auto bytes = mv::read_file(seed);
    if (!bytes) {
      std::fprintf(stderr, "cannot read %s: %s\n", mv::path_text(seed).c_str(), bytes.error().text().c_str());
      return 1;
    }
    // Named first, so that a seed that breaks a check is the last one named.
    std::printf("replaying %s (%zu bytes)\n", mv::path_text(seed).c_str(), bytes->size());
    std::fflush(stdout);
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
  }
  std::printf("%zu seeds replayed\n", seeds.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s SEED_FOLDER\n", argv[0]);
    return 2;
  }
  return replay(argv[1]);
}
