#include "packer/measured_sources.h"

#include <utility>

namespace baler {

void MeasuredSources::Add(const DataClass& entry, std::unique_ptr<InputFile> file) {
  const bool keep = mayKeepOpen_ > 0;
  const Measured what{file->Identity(), file->Modified()};
  // What else the file tells was used when its entry was made; a file kept
  // open is only read from here on.
  if (keep) file->ForgetOrigin();
  rows_.push_back({&entry, what, keep ? std::move(file) : nullptr});
  if (keep) --mayKeepOpen_;
}

void MeasuredSources::Remove(const DataClass& entry) {
  // The newest entry goes first (the registry ends from its Head): the
  // last row, found at once.
  for (std::size_t i = rows_.size(); i-- > 0;) {
    if (rows_[i].Entry != &entry) continue;
    if (rows_[i].Kept) ++mayKeepOpen_;
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(i));
    return;
  }
}

}  // namespace baler
