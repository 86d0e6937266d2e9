#include "packer/source_lookup.h"

#include "balefile/ascii_case.h"

namespace baler {

std::unique_ptr<InputFile> OpenSource(DiskInterface& disk, const RunSettings& settings, std::string& filename,
                                      std::string& candidate, OpenedAhead* ahead, std::size_t k) {
  std::unique_ptr<InputFile> file = ahead != nullptr ? ahead->Take(k) : nullptr;
  if (!file) file = disk.OpenForReading(filename, OpenMode::Binary);
  for (auto path = settings.SearchPaths.begin(); !file && path != settings.SearchPaths.end(); ++path) {
    candidate.assign(*path).append(filename);
    file = disk.OpenForReading(candidate, OpenMode::Binary);
    if (file) filename = candidate;
  }
  return file;
}

std::string SourceName(DiskInterface& disk, const RunSettings& settings, std::string_view name) {
  std::string found = UpperCased(name);
  if (!settings.SearchPaths.empty()) {
    std::string candidate;
    OpenSource(disk, settings, found, candidate);
  }
  return found;
}

}  // namespace baler
