// A file written under a temporary name beside its target and put in its
// place only at Commit, on Windows.
#ifndef BALER_DOSFS_WINDOWS_TEMPORARY_FILE_H
#define BALER_DOSFS_WINDOWS_TEMPORARY_FILE_H

#include <memory>
#include <string>

#include "dosfs/disk_interface.h"
#include "dosfs/temporary_name.h"
#include "dosfs/windows/file.h"

namespace baler {

// A file written in full under a temporary name beside its target and then
// put in its place, so that the target holds its old bytes or the new ones,
// whole; the Windows form of dosfs/posix/temporary_file.h. An existing
// target is replaced by ReplaceFileW (which keeps its attributes and
// security), a new one created by MoveFileExW. Ctrl-C or Ctrl-Break before Commit removes the
// temporary file (see dosfs/pending_removals.h).
class WindowsTemporaryFile final : public OutputFile {
 public:
  // How Commit puts the file in place.
  enum class Placement {
    // Over an existing target with ReplaceFileW (which keeps the target's
    // attributes and security), else as a new file.
    ReplaceKeepingAttributes,
    // Over an existing target's directory entry (MoveFileExW with
    // MOVEFILE_REPLACE_EXISTING): a link of that name is replaced, never
    // written through.
    Replace,
    // Only where no file has the name: Commit fails with EEXIST otherwise.
    New,
  };
  // Creates a fresh temporary file (CREATE_NEW, never through a link) in
  // the folder of `target` (a full or relative Win32 name). Returns null
  // with errno set when it cannot be created. Throws std::bad_alloc only.
  static std::unique_ptr<WindowsTemporaryFile> Create(const std::wstring& target,
                                                      Placement placement = Placement::ReplaceKeepingAttributes);
  // Removes the temporary file unless Commit succeeded.
  ~WindowsTemporaryFile() override;
  WindowsTemporaryFile(const WindowsTemporaryFile&) = delete;
  WindowsTemporaryFile& operator=(const WindowsTemporaryFile&) = delete;

  bool Write(const void* data, std::size_t size) override { return WriteAllTo(handle_.Get(), data, size); }
  // Sets the file's allocation to `size` bytes (its end of file stays);
  // ignored where the volume refuses. errno is kept.
  void Reserve(int64_t size) override;
  // Only where all the room was set aside (see OutputFile).
  bool WritesAtOffsets() const override { return reserved_; }
  WrittenAt WriteAt(const void* data, std::size_t size, int64_t offset) override {
    const std::size_t written = WriteAllAt(handle_.Get(), data, size, offset);
    return {written, written == size ? 0 : errno};
  }
  // Sets the end of file at `size` bytes.
  bool Truncate(int64_t size) override;
  // Closes the temporary file and puts it in the target's place. False
  // (errno set) when the close or the replacement fails; the temporary file
  // is then removed and the target is as it was.
  bool Commit() override;
  // Written under a temporary name: never in place.
  bool InPlace() const override { return false; }

 private:
  WindowsTemporaryFile(WindowsHandle handle, std::wstring temporary, std::wstring target, Placement placement,
                       TemporaryName name)
      : handle_(std::move(handle)),
        temporary_(std::move(temporary)),
        target_(std::move(target)),
        placement_(placement),
        name_(std::move(name)) {}

  WindowsHandle handle_;
  std::wstring temporary_;
  std::wstring target_;
  Placement placement_;
  TemporaryName name_;  // registered for removal until committed or removed
  bool committed_ = false;
  bool reserved_ = false;  // the allocation Reserve asked for was set
};

}  // namespace baler

#endif  // BALER_DOSFS_WINDOWS_TEMPORARY_FILE_H
