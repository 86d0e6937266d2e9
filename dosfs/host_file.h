// Host file handles behind the disk interface. Each owns one descriptor and
// closes it when it goes away.
#ifndef BALER_DOSFS_HOST_FILE_H
#define BALER_DOSFS_HOST_FILE_H

#include "dosfs/disk_interface.h"

namespace baler {

class HostInputFile final : public InputFile {
 public:
  // `size` is the file's length where the opener already knows it (from
  // the fstat of a regular file), or -1.
  HostInputFile(int fd, OpenMode mode, long long size = -1) : fd_(fd), mode_(mode), size_(size) {}
  ~HostInputFile() override;
  HostInputFile(const HostInputFile&) = delete;
  HostInputFile& operator=(const HostInputFile&) = delete;

  long Read(void* buffer, std::size_t size) override;
  long long SeekEnd() override;

 private:
  int fd_;
  OpenMode mode_;
  long long size_;
  bool ended_ = false;  // text mode: a Ctrl-Z byte was met
};

class HostOutputFile final : public OutputFile {
 public:
  explicit HostOutputFile(int fd) : fd_(fd) {}
  ~HostOutputFile() override;
  HostOutputFile(const HostOutputFile&) = delete;
  HostOutputFile& operator=(const HostOutputFile&) = delete;

  bool Write(const void* data, std::size_t size) override;
  bool Close() override;

 private:
  int fd_;
};

}  // namespace baler

#endif  // BALER_DOSFS_HOST_FILE_H
