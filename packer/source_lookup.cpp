/*
 * Tries a name as given, then behind each search path in turn, stopping at the first open that
 * succeeds; SourceName runs the same search just for the name it settles on.
 */
#include "packer/source_lookup.h"

#include <utility>

#include "balefile/ascii_case.h"

namespace baler {
namespace {

// Opens `name`, recording why it failed.
std::unique_ptr<InputFile> OpenCandidate(DiskInterface& disk, const std::string& name, std::vector<int>* failures) {
  OpenedInput opened = disk.OpenForReading(name, OpenMode::Binary);
  if (!opened.File && failures != nullptr) failures->push_back(opened.Error);
  return std::move(opened.File);
}

}  // namespace

std::unique_ptr<InputFile> OpenSource(DiskInterface& disk, const RunSettings& settings, std::string& filename,
                                      std::string& candidate, OpenedAhead* ahead, std::size_t k,
                                      std::vector<int>* failures) {
  if (failures != nullptr) failures->clear();
  std::unique_ptr<InputFile> file = ahead != nullptr ? ahead->Take(k) : nullptr;
  // Also reached when Take returned null, so the error for the name as given is recorded here.
  if (!file) file = OpenCandidate(disk, filename, failures);
  for (auto path = settings.SearchPaths.begin(); !file && path != settings.SearchPaths.end(); ++path) {
    candidate.assign(*path).append(filename);
    file = OpenCandidate(disk, candidate, failures);
    // Changed only on success, which ends the loop, so every path is joined to the original name.
    if (file) filename = candidate;
  }
  return file;
}

std::string SourceName(DiskInterface& disk, const RunSettings& settings, std::string_view name) {
  std::string found = UpperCased(name);
  if (!settings.SearchPaths.empty()) {
    std::string candidate;
    // The returned file is dropped at once; only the change to found matters.
    OpenSource(disk, settings, found, candidate);
  }
  return found;
}

}  // namespace baler
