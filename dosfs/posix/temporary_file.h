// A file written in full under a temporary name beside its target and only
// then put in the target's place, so that the target holds either what it
// held or the new bytes, whole: a failed, interrupted or concurrent run
// never leaves a part. Until it is in place, the temporary file is removed
// when the output is given up or a signal ends the process.
#ifndef BALER_DOSFS_POSIX_TEMPORARY_FILE_H
#define BALER_DOSFS_POSIX_TEMPORARY_FILE_H

#include <memory>
#include <string>

#include "dosfs/disk_interface.h"
#include "dosfs/posix/handle.h"

namespace baler {

// Creates a fresh temporary file (exclusively, never through a link) in the
// open folder `folder`, whose host path is `hostFolder` ("" for the current
// folder), for `target`, a name in that folder; with permission bits `mode`,
// or 0666 less the umask when `mode` is negative. Its Commit closes it and
// then renames it over `target` (`replace`), or puts it there only while no
// file has that name (otherwise Commit fails with EEXIST); a failed Commit
// removes it and leaves `target` as it was. Returns null (errno set) when
// it cannot be created. Throws std::bad_alloc when memory runs out.
std::unique_ptr<OutputFile> CreateTemporaryFor(FileDescriptor folder, const std::string& hostFolder,
                                               const std::string& target, bool replace, int mode);

// The same for the host path `target`, replacing it at Commit.
std::unique_ptr<OutputFile> CreateReplacement(const std::string& target, int mode);

}  // namespace baler

#endif  // BALER_DOSFS_POSIX_TEMPORARY_FILE_H
