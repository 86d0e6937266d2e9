// An in-memory disk for unit tests and fuzz targets: files are texts held by
// name (names match exactly), and unless OnlyHeldFiles is set every name that
// is not held reads as a small file made up from the name. A file written is
// held under its name from the open on.
#ifndef BALER_TESTS_SUPPORT_MEMORY_DISK_H
#define BALER_TESTS_SUPPORT_MEMORY_DISK_H

#include <cstdint>
#include <map>
#include <optional>
#include <span>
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
  OpenedOutput OpenForWriting(std::string_view name, OutputKind kind = OutputKind::AnyFile) override;
  // Files in memory take no descriptors.
  std::size_t InputsThatMayOpenNow() override { return SIZE_MAX; }
  std::unique_ptr<InputFile> OpenStandardInput(OpenMode mode) override;
  // Writes no folders: null with ENOTSUP.
  std::unique_ptr<OutputFolder> OpenOutputFolder(std::string_view name) override;
  bool NameBefore(std::string_view a, std::string_view b) const override { return FoldedNameBefore(a, b); }
  // Keeps no listings and no record of the inputs (names match exactly,
  // files have no identity): nothing to free.
  void ForgetLookups() override {}
  // 0: every source is opened again for its copy, the path the tests on
  // this disk were written for (the memory disk itself has no limit).
  std::size_t InputsThatMayStayOpen() override { return 0; }
  // Opens nothing ahead.
  std::unique_ptr<OpenedAhead> OpenAhead(std::span<const std::string>, std::size_t, std::size_t) override {
    return nullptr;
  }
};

}  // namespace baler::testing

#endif  // BALER_TESTS_SUPPORT_MEMORY_DISK_H
