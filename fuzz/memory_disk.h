// An in-memory disk for the fuzz targets: files are texts held by name, and
// every name that is not held reads as a small file made up from the name.
#ifndef BALER_FUZZ_MEMORY_DISK_H
#define BALER_FUZZ_MEMORY_DISK_H

#include <map>
#include <string>

#include "dosfs/disk_interface.h"

namespace baler::fuzz {

class MemoryDisk final : public DiskInterface {
 public:
  std::map<std::string, std::string> Files;
  // Names that open nowhere, not even as made-up files.
  bool OnlyHeldFiles = false;

  std::unique_ptr<InputFile> OpenForReading(std::string_view name, OpenMode mode) override;
  OpenedOutput OpenForWriting(std::string_view name) override;
};

}  // namespace baler::fuzz

#endif  // BALER_FUZZ_MEMORY_DISK_H
