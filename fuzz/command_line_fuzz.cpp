// The command line: any argument words either fail with a message, ask for
// the help or the version, or name both files; and give settings within the
// stored limits: at most ten search paths, each upper
// case, ending in a backslash and at most 65 characters; at most ten
// extension pairs, upper case, with a To of at most three characters.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "packer/message_text.h"
#include "packer/run_context.h"
#include "tests/support/memory_disk.h"

namespace {

bool HasLowerCase(const std::string& text) {
  for (char c : text) {
    if (c >= 'a' && c <= 'z') return true;
  }
  return false;
}

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Words are separated by NUL bytes, as they arrive in argv.
  std::vector<std::string> words(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      words.emplace_back();
    } else {
      words.back() += static_cast<char>(data[i]);
    }
  }
  baler::testing::MemoryDisk disk;
  std::ostringstream out;
  baler::RunContext run(disk, out);
  try {
    const baler::CommandLine line = baler::ReadCommandLine(run, words);
    // A run names both files; --help and --version need none.
    Check(line.Asked != baler::Request::Run || (line.ControlFile.has_value() && line.DataFile.has_value()));
  } catch (const baler::MessageText& message) {
    Check(!message.Text().empty() && message.Text().back() != '.');
  }
  const baler::RunSettings& settings = run.Settings;
  Check(settings.SearchPaths.size() <= baler::kMaxSearchPaths);
  for (const std::string& path : settings.SearchPaths) {
    Check(!path.empty() && path.back() == '\\' && path.size() <= baler::kMaxSearchPathLength);
    Check(!HasLowerCase(path));
  }
  Check(settings.ExtensionMap.size() <= baler::kMaxExtensionMaps);
  for (const baler::ExtensionPair& pair : settings.ExtensionMap) {
    Check(pair.To.size() <= baler::kMaxExtensionLength);
    Check(!HasLowerCase(pair.From) && !HasLowerCase(pair.To));
  }
  return 0;
}
