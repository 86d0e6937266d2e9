// Where a source named in a control file is found: as named, else along the
// search paths ("-i") in command-line order. Every tool that turns a listed
// name into the name it is packed under looks it up here.
#ifndef BALER_PACKER_SOURCE_LOOKUP_H
#define BALER_PACKER_SOURCE_LOOKUP_H

#include <cstddef>
#include <memory>
#include <string>

#include "dosfs/disk_interface.h"
#include "packer/run_settings.h"

namespace baler {

// Opens `filename` (upper-cased) in binary mode as named, else each search
// path of `settings` followed by it, building candidates in `candidate`. The
// open as named is taken from `ahead` where it was opened there (as the
// `k`-th name). When a search path finds it, `filename` becomes that path
// and name. Returns null when no candidate opens (`filename` is then
// unchanged). Throws whatever the disk throws (std::bad_alloc).
std::unique_ptr<InputFile> OpenSource(DiskInterface& disk, const RunSettings& settings, std::string& filename,
                                      std::string& candidate, OpenedAhead* ahead = nullptr, std::size_t k = 0);

}  // namespace baler

#endif  // BALER_PACKER_SOURCE_LOOKUP_H
