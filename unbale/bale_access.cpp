/*
 * Opens a bale file for reading, maps the IDs of a control file's names to those names, and lists
 * a bale's entries by their offset. The opened file is wrapped in a ByteSource that the BaleReader
 * takes over, so it stays open for as long as the reader keeps its source. File errors are taken
 * from errno, which must be read before another call can change it.
 */
#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>

#include "balefile/compute_id.h"
#include "balefile/id_name.h"
#include "packer/control_names.h"
#include "unbale/command.h"

namespace baler {
namespace {

// The bytes of a bale file opened through the file layer.
class DiskSource final : public ByteSource {
 public:
  DiskSource(std::unique_ptr<InputFile> file, int64_t size) : file_(std::move(file)), size_(size) {}
  int64_t Size() const override { return size_; }
  void ReadAt(int64_t offset, void* buffer, std::size_t size) const override {
    auto* bytes = static_cast<char*>(buffer);
    // One read may return fewer bytes than asked: of 100 bytes, a first read of 60 leaves 40 to
    // fetch at offset + 60. The caller gets the full size or an exception.
    while (size > 0) {
      const long got = file_->ReadAt(bytes, size, offset);
      if (got < 0) throw BaleFileError("cannot read: " + std::generic_category().message(errno));
      // Zero means the end of the file, and without this check the loop would never finish.
      if (got == 0) throw BaleFileError("cannot read: the file shrank");
      bytes += got;
      offset += got;
      size -= static_cast<std::size_t>(got);
    }
  }

 private:
  std::unique_ptr<InputFile> file_;
  int64_t size_;
};

}  // namespace

BaleReader OpenBale(DiskInterface& disk, const std::string& name) {
  // Cleared so that an open that fails without setting errno is reported as ENOENT below, not with
  // a code left by an earlier call.
  errno = 0;
  std::unique_ptr<InputFile> file = disk.OpenForReading(name, OpenMode::Binary);
  if (!file) {
    const int error = errno;
    if (error == EISDIR || error == EINVAL) throw BaleFileError(name + ": not a regular file");
    throw BaleFileError(name + ": cannot open: " + std::generic_category().message(error != 0 ? error : ENOENT));
  }
  const long long size = file->SeekEnd();
  if (size < 0) throw BaleFileError(name + ": cannot read: " + std::generic_category().message(errno));
  return BaleReader(std::make_unique<DiskSource>(std::move(file), size), name);
}

std::map<int32_t, std::string> IdNamesOf(const Options& options, DiskInterface& disk) {
  std::map<int32_t, std::string> names;
  if (!options.ControlFile) return names;
  const std::unique_ptr<InputFile> file = disk.OpenForReading(*options.ControlFile, OpenMode::Text);
  if (!file) throw UnbaleError("cannot open control file " + *options.ControlFile);
  ControlNames control(*file);
  for (std::string name; control.Next(name);) {
    const IdName idName = IdNameOf(name, options.Settings);
    // emplace leaves an existing key alone, so when two names share an ID the first in the control
    // file is kept.
    names.emplace(ComputeId(idName.View()), std::string(idName.View()));
  }
  return names;
}

std::vector<BaleIndexEntry> DataOrder(const BaleReader& reader) {
  std::vector<BaleIndexEntry> entries = reader.Index();
  // The stable sort keeps entries with the same offset in index order. It works on a copy, so the
  // reader's own index is unchanged.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const BaleIndexEntry& a, const BaleIndexEntry& b) { return a.Offset < b.Offset; });
  return entries;
}

}  // namespace baler
