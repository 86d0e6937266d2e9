#include "dosfs/atomic_output.h"

#include <cerrno>
#include <utility>

namespace baler {
namespace {

// How many temporary names are tried before the output gives up (EEXIST).
constexpr int kAttempts = 100;

// An output that ends as a regular file, which tells where (SameFileAs):
// the file under its name now, else the new name in its folder.
class PlacedOutput : public OutputFile {
 public:
  explicit PlacedOutput(OwnedOutputPlace place) : place_(std::move(place)) {}

  Outcome Write(const void* data, std::size_t size) final {
    if (host_output::Write(*place_, data, size)) return {true};
    return {false, errno};
  }

  bool SameFileAs(const OutputFile& other) const final {
    const auto* placed = dynamic_cast<const PlacedOutput*>(&other);
    if (placed == nullptr) return false;
    const FileIdentity mine = Existing();
    const FileIdentity theirs = placed->Existing();
    if (mine.Known || theirs.Known) return mine == theirs;
    return MakesANewName() && placed->MakesANewName() && host_output::SameNewName(*place_, *placed->place_);
  }

 protected:
  // The file under the output's name now; unknown where there is none.
  virtual FileIdentity Existing() const = 0;
  // Whether the output makes a new name in its folder.
  virtual bool MakesANewName() const = 0;

  OwnedOutputPlace place_;
};

// A fresh file under the registered name `temporary`, put in place at
// Commit or abandoned.
class TemporaryOutput final : public PlacedOutput {
 public:
  TemporaryOutput(OwnedOutputPlace place, TemporaryName temporary, bool replace)
      : PlacedOutput(std::move(place)), temporary_(std::move(temporary)), replace_(replace) {}
  ~TemporaryOutput() override { Abandon(); }
  TemporaryOutput(const TemporaryOutput&) = delete;
  TemporaryOutput& operator=(const TemporaryOutput&) = delete;

  void Reserve(int64_t size) override { reserved_ = host_output::Reserve(*place_, size); }
  // Only where all the room is set aside: then no write at an offset takes
  // another's room (on a full disk, writes out of order would fail at
  // other places than writes in order).
  bool WritesAtOffsets() const override { return reserved_; }
  WrittenAt WriteAt(const void* data, std::size_t size, int64_t offset) override {
    const std::size_t written = host_output::WriteAt(*place_, data, size, offset);
    return {written, written == size ? 0 : errno};
  }
  Outcome Truncate(int64_t size) override {
    if (host_output::Truncate(*place_, size)) return {true};
    return {false, errno};
  }

  Outcome Commit() override {
    if (done_) return {false};
    if (!host_output::HandOver(*place_) || !host_output::Close(*place_) ||
        !host_output::PutInPlace(*place_, temporary_, replace_)) {
      const int error = errno;
      Abandon();
      return {false, error};
    }
    temporary_.Forget();
    done_ = true;
    return {true};
  }
  // Written under a temporary name: never in place.
  bool InPlace() const override { return false; }

 protected:
  FileIdentity Existing() const override { return host_output::TargetIdentity(*place_); }
  bool MakesANewName() const override { return true; }

 private:
  // Closes and removes the temporary file, unless committed or abandoned.
  void Abandon() {
    if (done_) return;
    host_output::Close(*place_);
    host_output::Remove(*place_, temporary_);
    temporary_.Forget();
    done_ = true;
  }

  TemporaryName temporary_;  // registered until committed or abandoned
  bool replace_;
  bool done_ = false;
  bool reserved_ = false;  // all the room Reserve asked for was set aside
};

// An existing file written under its own name: what a failed run wrote
// stays. The host's lock on it is held until it is closed.
class InPlaceOutput final : public PlacedOutput {
 public:
  using PlacedOutput::PlacedOutput;
  // What a failed run wrote stays, so no room is held beyond it.
  void Reserve(int64_t /*size*/) override {}
  Outcome Commit() override {
    if (host_output::Close(*place_)) return {true};
    return {false, errno};
  }
  bool InPlace() const override { return true; }

 protected:
  FileIdentity Existing() const override { return host_output::OpenIdentity(*place_); }
  bool MakesANewName() const override { return false; }
};

std::unique_ptr<OutputFile> OpenInPlace(OwnedOutputPlace place) {
  if (!host_output::OpenInPlace(*place)) return nullptr;
  return std::make_unique<InPlaceOutput>(std::move(place));
}

// A fresh temporary file for `place`, which it takes only when it succeeds;
// null (errno set) otherwise.
std::unique_ptr<OutputFile> CreateTemporary(OwnedOutputPlace& place, bool replace) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    TemporaryName temporary = host_output::NameTemporary(*place);
    if (!temporary.Registered()) {
      // It could not be removed on a signal: refused before it exists.
      errno = host_output::UnregisteredError();
      return nullptr;
    }
    if (host_output::CreateTemporary(*place, temporary)) {
      return std::make_unique<TemporaryOutput>(std::move(place), std::move(temporary), replace);
    }
    const int error = errno;
    temporary.Forget();
    if (error != EEXIST) {
      errno = error;
      return nullptr;
    }
  }
  errno = EEXIST;
  return nullptr;
}

}  // namespace

std::unique_ptr<OutputFile> CreateAtomicOutput(OwnedOutputPlace place, bool replace) {
  if (host_output::KeepsItsNames(*place)) {
    // A temporary file there could never be renamed nor removed.
    if (host_output::InPlaceCandidate(*place)) return OpenInPlace(std::move(place));
    errno = EPERM;
    return nullptr;
  }
  if (host_output::InPlaceCandidate(*place) && host_output::RenameRefused(*place)) {
    return OpenInPlace(std::move(place));
  }
  std::unique_ptr<OutputFile> file = CreateTemporary(place, replace);
  if (file || !host_output::InPlaceCandidate(*place) || !host_output::TakesNoTemporary(errno)) return file;
  return OpenInPlace(std::move(place));
}

}  // namespace baler
