// The one atomic output of every host: a regular file written in full under
// a temporary name beside its target and only then put in the target's
// place, so that the target holds either what it held or the new bytes,
// whole. Its steps, in this order: the temporary name is registered for
// removal (dosfs/temporary_name.h) before the file exists; the file is
// created (exclusively, never through a link) and written; at Commit it is
// given what the replaced file hands on, closed and put in place by rename,
// or, when any of that fails or the output is destroyed first, abandoned:
// closed and removed, the target left as it was. Where the folder takes no
// temporary file, keeps every name made in it or would refuse the rename,
// an existing regular file is written in place instead, under the lock
// that tells other runs so (OutputFile::InPlace).
//
// The order and the choice between the two ways are written here once, over
// the primitives each host gives as `Host` (TemporaryFileHost in
// dosfs/posix/temporary_file.h and dosfs/windows/temporary_file.h, the same
// names on both, said there): `Place` (where the output ends, moved into
// the file), `Handle` (an open file: a HostHandle), and the static
// functions NameTemporary, CreateTemporary, Write, Reserve, HandOver, Close,
// PutInPlace, Remove, KeepsItsNames, InPlaceCandidate, RenameRefused,
// TakesNoTemporary, OpenInPlace, TargetIdentity, OpenIdentity and
// SameNewName, and kUnregistered. Each host instantiates it in its own
// temporary_file.cpp.
#ifndef BALER_DOSFS_ATOMIC_OUTPUT_H
#define BALER_DOSFS_ATOMIC_OUTPUT_H

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "dosfs/disk_interface.h"
#include "dosfs/temporary_name.h"

namespace baler {
namespace atomic_output {

// How many temporary names are tried before the output gives up (EEXIST).
inline constexpr int kAttempts = 100;

// An output that ends as a regular file, which tells where (SameFileAs):
// the file under its name now, else the new name in its folder.
template <class Host>
class PlacedOutput : public OutputFile {
 public:
  bool SameFileAs(const OutputFile& other) const final {
    const auto* placed = dynamic_cast<const PlacedOutput*>(&other);
    if (placed == nullptr) return false;
    const FileIdentity mine = Existing();
    const FileIdentity theirs = placed->Existing();
    if (mine.Known || theirs.Known) return mine == theirs;
    const typename Host::Place* here = NewName();
    const typename Host::Place* there = placed->NewName();
    return here != nullptr && there != nullptr && Host::SameNewName(*here, *there);
  }

 protected:
  // The file under the output's name now; unknown where there is none.
  virtual FileIdentity Existing() const = 0;
  // Where a new name is made, or null where the output makes none.
  virtual const typename Host::Place* NewName() const = 0;
};

// A fresh file under the registered name `temporary` in `place`, put in
// place at Commit (over an existing target when `replace` is set, otherwise
// only where no file has the name) or abandoned.
template <class Host>
class TemporaryOutput final : public PlacedOutput<Host> {
 public:
  TemporaryOutput(typename Host::Place place, typename Host::Handle file, TemporaryName temporary, bool replace)
      : place_(std::move(place)), file_(std::move(file)), temporary_(std::move(temporary)), replace_(replace) {}
  ~TemporaryOutput() override { Abandon(); }
  TemporaryOutput(const TemporaryOutput&) = delete;
  TemporaryOutput& operator=(const TemporaryOutput&) = delete;

  bool Write(const void* data, std::size_t size) override { return Host::Write(file_, data, size); }
  void Reserve(int64_t size) override { Host::Reserve(file_, size); }

  bool Commit() override {
    if (done_) return false;
    if (!Host::HandOver(file_, place_) || !Host::Close(file_) || !Host::PutInPlace(place_, temporary_, replace_)) {
      const int error = errno;
      Abandon();
      errno = error;
      return false;
    }
    temporary_.Forget();
    done_ = true;
    return true;
  }
  // Written under a temporary name: never in place.
  bool InPlace() const override { return false; }

 protected:
  FileIdentity Existing() const override { return Host::TargetIdentity(place_); }
  const typename Host::Place* NewName() const override { return &place_; }

 private:
  // Closes and removes the temporary file, unless committed or abandoned.
  void Abandon() {
    if (done_) return;
    Host::Close(file_);
    Host::Remove(place_, temporary_);
    temporary_.Forget();
    done_ = true;
  }

  typename Host::Place place_;  // declared first: it outlives the name's registration
  typename Host::Handle file_;
  TemporaryName temporary_;
  bool replace_;
  bool done_ = false;  // committed or abandoned
};

// An existing file written under its own name: what a failed run wrote
// stays. The host's lock on it is held until it is closed.
template <class Host>
class InPlaceOutput final : public PlacedOutput<Host> {
 public:
  explicit InPlaceOutput(typename Host::Handle file) : file_(std::move(file)) {}
  bool Write(const void* data, std::size_t size) override { return Host::Write(file_, data, size); }
  // What a failed run wrote stays, so no room is held beyond it.
  void Reserve(int64_t /*size*/) override {}
  bool Commit() override { return Host::Close(file_); }
  bool InPlace() const override { return true; }

 protected:
  FileIdentity Existing() const override { return Host::OpenIdentity(file_); }
  const typename Host::Place* NewName() const override { return nullptr; }

 private:
  typename Host::Handle file_;
};

// The existing file of `place` opened to be written in place; null (errno
// set) where it cannot be.
template <class Host>
std::unique_ptr<OutputFile> OpenInPlace(const typename Host::Place& place) {
  typename Host::Handle file = Host::OpenInPlace(place);
  if (!file.Valid()) return nullptr;
  return std::make_unique<InPlaceOutput<Host>>(std::move(file));
}

// A fresh temporary file for `place`, which it takes only when it succeeds;
// null (errno set) otherwise.
template <class Host>
std::unique_ptr<OutputFile> CreateTemporary(typename Host::Place& place, bool replace) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    TemporaryName temporary = Host::NameTemporary(place);
    if (!temporary.Registered()) {
      // It could not be removed on a signal: refused before it exists.
      errno = Host::kUnregistered;
      return nullptr;
    }
    typename Host::Handle file = Host::CreateTemporary(place, temporary);
    if (file.Valid()) {
      return std::make_unique<TemporaryOutput<Host>>(std::move(place), std::move(file), std::move(temporary), replace);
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

}  // namespace atomic_output

// The output for `place`: a temporary file beside its target, or the
// existing file written in place where the host says a temporary file
// cannot serve (a folder that keeps its names: then a new name fails with
// EPERM; a rename that would be refused; a temporary file the folder does
// not take). Returns null (errno set) when neither works. Throws
// std::bad_alloc when memory runs out.
template <class Host>
std::unique_ptr<OutputFile> CreateAtomicOutput(typename Host::Place place, bool replace) {
  if (Host::KeepsItsNames(place)) {
    // A temporary file there could never be renamed nor removed.
    if (Host::InPlaceCandidate(place)) return atomic_output::OpenInPlace<Host>(place);
    errno = EPERM;
    return nullptr;
  }
  if (Host::InPlaceCandidate(place) && Host::RenameRefused(place)) return atomic_output::OpenInPlace<Host>(place);
  std::unique_ptr<OutputFile> file = atomic_output::CreateTemporary<Host>(place, replace);
  if (file || !Host::InPlaceCandidate(place) || !Host::TakesNoTemporary(errno)) return file;
  return atomic_output::OpenInPlace<Host>(place);
}

}  // namespace baler

#endif  // BALER_DOSFS_ATOMIC_OUTPUT_H
