// A file written in full under a temporary name beside its target and then
// renamed over it, so that the target holds either its old bytes or the new
// ones, whole: a failed, interrupted or concurrent run never leaves a part.
#ifndef BALER_DOSFS_REPLACEMENT_FILE_H
#define BALER_DOSFS_REPLACEMENT_FILE_H

#include <sys/types.h>

#include <memory>
#include <string>

#include "dosfs/disk_interface.h"
#include "dosfs/file_descriptor.h"

namespace baler {

// A name for a new temporary file beside `target` (a host path, or a bare
// name for one in the same folder): ".<name>.<pid>-<n>.tmp", with n new on
// every call in this process. Throws std::bad_alloc when memory runs out.
std::string NextTemporaryName(const std::string& target);

class ReplacementFile final : public OutputFile {
 public:
  // Creates a fresh temporary file (exclusively, never through a link) in
  // the folder of `target` (a host path), with permission bits `mode` (or,
  // when `mode` is negative, 0666 less the umask). Returns null when it
  // cannot be created (errno set). Throws std::bad_alloc when memory runs
  // out.
  static std::unique_ptr<ReplacementFile> Create(const std::string& target, int mode);
  // Removes the temporary file unless Commit succeeded.
  ~ReplacementFile() override;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  bool Write(const void* data, std::size_t size) override;
  // Closes the temporary file and renames it over the target. False when
  // the close or the rename fails; the temporary file is then removed and
  // the target is as it was.
  bool Commit() override;

  const std::string& TemporaryPath() const { return temporary_; }

 private:
  ReplacementFile(FileDescriptor fd, std::string temporary, std::string target, int slot);
  void Discard();

  FileDescriptor fd_;
  std::string temporary_;
  std::string target_;
  int slot_;  // of the pending removal
};

}  // namespace baler

#endif  // BALER_DOSFS_REPLACEMENT_FILE_H
