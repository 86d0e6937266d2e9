#include "dosfs/temporary_name.h"

#include <atomic>

#include "dosfs/pending_removals.h"
#include "dosfs/process.h"

namespace baler {
namespace {

// Longer last components are replaced, so that the temporary name fits in a
// folder whatever the target's name (a component takes at most 255 bytes or
// UTF-16 units).
constexpr std::size_t kLongestKept = 200;

std::atomic<unsigned> counter{0};

}  // namespace

TemporaryName::TemporaryName(std::string_view folder, std::string_view last, int handle) {
  const unsigned n = counter.fetch_add(1);
  name_ = ".";
  name_ += last.size() > kLongestKept ? std::string_view("baler") : last;
  name_ += "." + std::to_string(ProcessId()) + "-" + std::to_string(n) + ".tmp";
  path_.reserve(folder.size() + name_.size());
  path_ = folder;
  path_ += name_;
  slot_ = handle >= 0 ? RegisterPendingRemoval(handle, name_) : RegisterPendingRemoval(-1, path_);
}

TemporaryName::TemporaryName(TemporaryName&& other) noexcept
    : name_(std::move(other.name_)), path_(std::move(other.path_)), slot_(other.slot_) {
  other.slot_ = -1;
}

void TemporaryName::Forget() {
  ForgetPendingRemoval(slot_);
  slot_ = -1;
}

}  // namespace baler
