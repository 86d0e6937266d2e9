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
  // Takes `folder`, the descriptor of an open directory; `inputs` are the
  // run's, kept by the disk, which must outlive the folder.
  PosixOutputFolder(FileDescriptor folder, const RunInputs& inputs) : folder_(std::move(folder)), inputs_(inputs) {}

  TargetKind Check(std::string_view relative) override;
  std::unique_ptr<OutputFile> Create(std::string_view relative, bool replace) override;

 private:
  FileDescriptor folder_;
  const RunInputs& inputs_;
  RunInputs written_;  // the files put in place so far
  // Whether each folder written to so far (by its path relative to this
  // one) keeps its names (see KeepsItsNames).
  std::unordered_map<std::string, bool> keepsNames_;
};

}  // namespace baler

#endif  // BALER_DOSFS_POSIX_OUTPUT_FOLDER_H
