// The POSIX form of an output folder (see OutputFolder): a descriptor of the
// folder, and every name inside it looked up, created and renamed relative
// to that descriptor (openat, mkdirat, renameat), never through a link.
#ifndef BALER_DOSFS_POSIX_OUTPUT_FOLDER_H
#define BALER_DOSFS_POSIX_OUTPUT_FOLDER_H

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "dosfs/disk_interface.h"
#include "dosfs/posix/handle.h"

namespace baler {

class PosixOutputFolder final : public OutputFolder {
 public:
  // Says whether the file with this device and inode is one of the run's
  // inputs.
  using InputCheck = std::function<bool(dev_t, ino_t)>;

  // Takes `folder`, the descriptor of an open directory whose host path is
  // `path` (used to remove a temporary file when a signal ends the process).
  PosixOutputFolder(FileDescriptor folder, std::string path, InputCheck isInput)
      : folder_(std::move(folder)), path_(std::move(path)), isInput_(std::move(isInput)) {}

  TargetKind Check(std::string_view relative) override;
  std::unique_ptr<OutputFile> Create(std::string_view relative, bool replace) override;

 private:
  FileDescriptor folder_;
  std::string path_;
  InputCheck isInput_;
};

}  // namespace baler

#endif  // BALER_DOSFS_POSIX_OUTPUT_FOLDER_H
