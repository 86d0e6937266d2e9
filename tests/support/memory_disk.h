// An in-memory disk for unit tests and fuzz targets: files are texts held by
// name (names match exactly), and unless OnlyHeldFiles is set every name that
// is not held reads as a small file made up from the name. A file written is
// held under its name from the open on.
#ifndef BALER_TESTS_SUPPORT_MEMORY_DISK_H
#define BALER_TESTS_SUPPORT_MEMORY_DISK_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "dosfs/disk_interface.h"

namespace baler::testing {

class MemoryDisk final : public DiskInterface {
 public:
  std::map<std::string, std::string> Files;
  // Names that open nowhere, not even as made-up files.
  bool OnlyHeldFiles = false;
  // What standard input holds; none when unset.
  std::optional<std::string> StandardInput;

  std::unique_ptr<InputFile> OpenForReading(std::string_view name, OpenMode mode) override;
  OpenedOutput OpenForWriting(std::string_view name) override;
  // Files in memory take no descriptors.
  std::size_t InputsThatMayOpenNow() override { return SIZE_MAX; }
  std::unique_ptr<InputFile> OpenStandardInput(OpenMode mode) override;
};

}  // namespace baler::testing

#endif  // BALER_TESTS_SUPPORT_MEMORY_DISK_H
