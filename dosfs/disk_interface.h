// The seam through which the packer touches files. Every file of a run (the
// control file, every source and the bale file) is opened here, so tests can
// swap in a disk that fails, shrinks or removes files on cue.
#ifndef BALER_DOSFS_DISK_INTERFACE_H
#define BALER_DOSFS_DISK_INTERFACE_H

#include <cstddef>
#include <memory>
#include <string_view>

namespace baler {

// Text mode drops every carriage return and ends the input at the first
// Ctrl-Z byte; binary mode delivers the bytes as they stand.
enum class OpenMode { Text, Binary };

class InputFile {
 public:
  virtual ~InputFile() = default;
  // Reads up to `size` bytes into `buffer`. Returns the number of bytes read,
  // 0 at the end of the input, or -1 when the read fails.
  virtual long Read(void* buffer, std::size_t size) = 0;
  // Reads up to `size` bytes at `offset` into `buffer` without moving the
  // position that Read uses; binary mode only. Returns the number of bytes
  // read, 0 at or past the end, or -1 when the read fails.
  virtual long ReadAt(void* buffer, std::size_t size, long long offset) = 0;
  // Moves to the end of the file and returns the position there, or -1.
  virtual long long SeekEnd() = 0;
};

class OutputFile {
 public:
  virtual ~OutputFile() = default;
  // Writes all `size` bytes; false when any of them could not be written.
  virtual bool Write(const void* data, std::size_t size) = 0;
  // Closes the file; false when the close reports a failure.
  virtual bool Close() = 0;
};

enum class OutputStatus {
  Opened,
  CannotOpen,
  // The name leads to a file already opened for reading in this run (under
  // any name, case or link): it is left untouched.
  SameAsInput,
};

struct OpenedOutput {
  OutputStatus Status = OutputStatus::CannotOpen;
  std::unique_ptr<OutputFile> File;
};

class DiskInterface {
 public:
  virtual ~DiskInterface() = default;
  // Opens a DOS-style name for reading. A binary-mode open accepts regular
  // files only; a text-mode open accepts anything but a directory. Returns
  // null when the name matches no file that can be opened; errno then says
  // why: ENOENT when no file has the name, EISDIR for a directory, EINVAL
  // for a file that is not regular in binary mode, or the open's own error.
  virtual std::unique_ptr<InputFile> OpenForReading(std::string_view name, OpenMode mode) = 0;
  // Opens a DOS-style name for writing in binary mode: an existing file whose
  // name matches is emptied, otherwise the file is created with the name's
  // last component as typed.
  virtual OpenedOutput OpenForWriting(std::string_view name) = 0;
};

}  // namespace baler

#endif  // BALER_DOSFS_DISK_INTERFACE_H
