// Where a source named in a control file is found: as named, else along the
// search paths ("-i") in command-line order. Every tool that turns a listed
// name into the name it is packed under looks it up here.
#ifndef BALER_PACKER_SOURCE_LOOKUP_H
#define BALER_PACKER_SOURCE_LOOKUP_H

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dosfs/disk_interface.h"
#include "packer/run_settings.h"
#include "packer/sources_ahead.h"

namespace baler {

// Opens `filename` (upper-cased) in binary mode as named, else each search
// path of `settings` followed by it, building candidates in `candidate`. The
// open as named is taken from `ahead` where it was opened there (as the
// `k`-th name). When a search path finds it, `filename` becomes that path
// and name. Returns null when no candidate opens (`filename` is then
// unchanged); `failures`, where given, then holds why each candidate failed
// (the disk's Error of each: as named, then one per search path). Throws whatever the
// disk throws (std::bad_alloc).
std::unique_ptr<InputFile> OpenSource(DiskInterface& disk, const RunSettings& settings, std::string& filename,
                                      std::string& candidate, OpenedAhead* ahead = nullptr, std::size_t k = 0,
                                      std::vector<int>* failures = nullptr);

// The name a listed `name` is packed under, for a tool that reads bale files
// rather than packing them: `name` upper-cased and looked up as OpenSource
// looks it up, with the search path in front where one finds it; as named
// when no candidate opens. Without search paths that is the name itself,
// and nothing is opened. Throws whatever the disk throws (std::bad_alloc).
std::string SourceName(DiskInterface& disk, const RunSettings& settings, std::string_view name);

}  // namespace baler

#endif  // BALER_PACKER_SOURCE_LOOKUP_H
