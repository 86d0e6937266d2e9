// The POSIX form of an output folder (see OutputFolder): a descriptor of the
// folder, and every name inside it looked up, created and renamed relative
// to that descriptor (openat, mkdirat, renameat), never through a link.
#ifndef BALER_DOSFS_POSIX_OUTPUT_FOLDER_H
#define BALER_DOSFS_POSIX_OUTPUT_FOLDER_H

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "dosfs/disk_interface.h"
#include "dosfs/posix/handle.h"
#include "dosfs/run_inputs.h"

namespace baler {

class PosixOutputFolder final : public OutputFolder {
 public:
  // Takes `folder`, the descriptor of an open directory, and `pending`, the
  // components of the folder below it that are still to be made, each
  // followed by '/' ("" for none): they are made, as typed, with the first
  // file created, and every name is taken below them. `inputs` are the
  // run's, kept by the disk, which must outlive the folder.
  PosixOutputFolder(FileDescriptor folder, std::string pending, const RunInputs& inputs)
      : folder_(std::move(folder)), pending_(std::move(pending)), inputs_(inputs) {}

  CheckedTarget Check(std::string_view relative) override;
  OpenedOutput Create(std::string_view relative, bool replace) override;

 private:
  // The longest component that the folder `prefix` (relative, "" for this
  // one) open as `fd` takes: asked of the system once per folder.
  long NameMax(const std::string& prefix, int fd);

  // What `relative` names below the folder that may still be missing.
  std::string_view Below(std::string_view relative);

  FileDescriptor folder_;
  std::string pending_;
  std::string below_;  // Below's last answer
  const RunInputs& inputs_;
  RunInputs written_;  // the files put in place so far
  long pathMax_ = 0;   // the longest path from this folder, once asked
  std::unordered_map<std::string, long> nameMax_;
  // Whether each folder written to so far (by its path relative to this
  // one) keeps its names (see host_output::KeepsItsNames).
  std::unordered_map<std::string, bool> keepsNames_;
};

}  // namespace baler

#endif  // BALER_DOSFS_POSIX_OUTPUT_FOLDER_H
