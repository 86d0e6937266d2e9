// ID names and IDs: an ID name is never longer than 80 characters, its parts
// keep their widths, and ComputeId equals a plain rotate-and-add over the
// text's 4-byte chunks.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "balefile/compute_id.h"
#include "balefile/id_name.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// Takes each chunk as a little-endian word, a short last one filled up with zero bytes, and adds
// it after rotating the sum left by one bit. "ABCDE" gives 0x44434241 first, then 0x88868482 +
// 0x45 = 0x888684C7.
uint32_t ReferenceId(std::string_view text) {
  uint32_t h = 0;
  for (size_t at = 0; at < text.size(); at += 4) {
    uint32_t word = 0;
    for (size_t i = 0; i < 4 && at + i < text.size(); ++i) {
      // Without the unsigned char step, a byte above 0x7F could be sign-extended and spoil the
      // higher bytes of the word.
      word += static_cast<uint32_t>(static_cast<unsigned char>(text[at + i])) << (8 * i);
    }
    h = ((h << 1) | (h >> 31)) + word;
  }
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte holds the flags; with no byte at all, size - 1 below would wrap.
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  const std::string filename(reinterpret_cast<const char*>(data + 1), size - 1);

  // The low four bits switch the settings independently: flags 5 records paths and adds only the
  // pair from "" to "X".
  baler::NamingRules settings;
  settings.RecordPaths = (flags & 1) != 0;
  if (flags & 2) settings.ExtensionMap.push_back({"SHP", "TMP"});
  if (flags & 4) settings.ExtensionMap.push_back({"", "X"});
  if (flags & 8) settings.ExtensionMap.push_back({"TXT", ""});

  const baler::PathParts parts = baler::SplitPath(filename);
  Check(parts.Drive.empty() || parts.Drive.size() == 2);
  Check(parts.Directory.size() <= baler::kMaxDirectory);
  Check(parts.Name.size() <= baler::kMaxName);
  Check(parts.Extension.size() <= baler::kMaxExtension);
  Check(parts.Extension.empty() || parts.Extension[0] == '.');

  const baler::NameKey key = baler::KeyOf(filename, settings);
  const baler::IdName& name = key.Name;
  Check(name.View().size() <= baler::kMaxIdName);
  if (!settings.RecordPaths) Check(name.View().size() <= baler::kMaxName + baler::kMaxExtension);

  Check(static_cast<uint32_t>(baler::ComputeId(filename)) == ReferenceId(filename));
  // The ID must be the hash of the finished ID name, not of the raw filename.
  Check(static_cast<uint32_t>(key.ID()) == ReferenceId(name.View()));
  return 0;
}
