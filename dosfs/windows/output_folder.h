// The Windows form of an output folder (see OutputFolder): the folder's full
// Win32 path, every name inside it checked without following a link and
// each file moved into place by MoveFileExW.
#ifndef BALER_DOSFS_WINDOWS_OUTPUT_FOLDER_H
#define BALER_DOSFS_WINDOWS_OUTPUT_FOLDER_H

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "dosfs/disk_interface.h"
#include "dosfs/run_inputs.h"

namespace baler {

class WindowsOutputFolder final : public OutputFolder {
 public:
  // `folder` is full, without a trailing separator, and made (with the
  // folders on its way) when the first file is created if it is missing;
  // `inputs` are the run's, kept by the disk, which must outlive the folder.
  WindowsOutputFolder(std::wstring folder, const RunInputs& inputs) : folder_(std::move(folder)), inputs_(inputs) {}

  // Each folder on the way must be a real folder (not a link), found
  // without following any.
  CheckedTarget Check(std::string_view relative) override;
  OpenedOutput Create(std::string_view relative, bool replace) override;

 private:
  std::wstring folder_;  // full, without a trailing separator
  const RunInputs& inputs_;
  bool made_ = false;  // whether the folder is known to be there (it is made with the first file)
};

}  // namespace baler

#endif  // BALER_DOSFS_WINDOWS_OUTPUT_FOLDER_H
