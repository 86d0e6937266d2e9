#include "packer/source_lookup.h"

namespace baler {

std::unique_ptr<InputFile> OpenSource(DiskInterface& disk, const RunSettings& settings, std::string& filename,
                                      std::string& scratch) {
  std::unique_ptr<InputFile> file = disk.OpenForReading(filename, OpenMode::Binary);
  for (auto path = settings.SearchPaths.begin(); !file && path != settings.SearchPaths.end(); ++path) {
    scratch.assign(*path).append(filename);
    file = disk.OpenForReading(scratch, OpenMode::Binary);
    if (file) filename = scratch;
  }
  return file;
}

}  // namespace baler
