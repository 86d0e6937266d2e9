// The one atomic output of every host: a regular file written in full under
// a temporary name beside its target and only then put in the target's
// place, so that the target holds either what it held or the new bytes,
// whole. Its steps, in this order: the temporary name is registered for
// removal (dosfs/temporary_name.h) before the file exists; the file is
// created (exclusively, never through a link) and written; at Commit it is
// given what the replaced file hands on, closed and put in place by rename,
// or, when any of that fails or the output is destroyed first, abandoned:
// closed and removed, the target left as it was. Where the folder takes no
// temporary file, keeps every name made in it or would refuse the rename,
// an existing regular file is written in place instead, under the lock
// that tells other runs so (OutputFile::InPlace).
//
// The steps and the choice between the two ways are written once, in
// atomic_output.cpp, over the primitives below (host_output), which each
// host defines in its temporary_file.cpp, as git's tempfile.c stands on a
// few calls each platform gives. Each host's temporary_file.h defines the
// place of an output (OutputPlace: the folder, the target's name there,
// what the target hands on and the open file) and says how one is made
// (PlaceOfReplacement, PlaceInFolder).
#ifndef BALER_DOSFS_ATOMIC_OUTPUT_H
#define BALER_DOSFS_ATOMIC_OUTPUT_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "dosfs/disk_interface.h"
#include "dosfs/temporary_name.h"

namespace baler {

// Where an output ends, and its open file: each host's (its
// temporary_file.h).
struct OutputPlace;
// Deletes a place; each host defines it.
struct OutputPlaceDeleter {
  void operator()(OutputPlace* place) const;
};
using OwnedOutputPlace = std::unique_ptr<OutputPlace, OutputPlaceDeleter>;

// The output for `place`: a temporary file beside its target, put in place
// at Commit over an existing file when `replace` is set, otherwise only
// where no file has the name (Commit then fails with EEXIST); or the
// existing file written in place where the host says a temporary file
// cannot serve (a folder that keeps its names: then a new name fails with
// EPERM; a rename that would be refused; a temporary file the folder does
// not take). Returns null (errno set) when neither works. Throws
// std::bad_alloc when memory runs out.
std::unique_ptr<OutputFile> CreateAtomicOutput(OwnedOutputPlace place, bool replace);

// What each host gives the atomic output. Every function but those that
// say "errno set" keeps errno.
namespace host_output {

// The next temporary name beside the place's target, registered for
// removal (see TemporaryName). Throws std::bad_alloc only.
TemporaryName NameTemporary(const OutputPlace& place);
// The errno of a temporary name that could not be registered.
int UnregisteredError();
// Creates the file `temporary` exclusively, never through a link, only its
// owner's where the host has owners, as the place's open file. False
// (errno set: EEXIST where the name is taken) when it cannot. Throws
// std::bad_alloc when memory runs out.
bool CreateTemporary(OutputPlace& place, const TemporaryName& temporary);
// Writes all `size` bytes to the place's open file; false (errno set) when
// any could not be written.
bool Write(OutputPlace& place, const void* data, std::size_t size);
// Sets aside the room of `size` bytes for the open file where the host
// can. Never fails; true where all of that room was set aside.
bool Reserve(OutputPlace& place, int64_t size);
// Writes all `size` bytes to the place's open file at `offset`, without
// moving the position Write uses, retrying interrupted and partial writes;
// several threads may write disjoint ranges at once. Returns how many bytes
// were written from `offset` on: `size`, or fewer (errno set).
std::size_t WriteAt(OutputPlace& place, const void* data, std::size_t size, int64_t offset);
// Cuts the place's open file back to its first `size` bytes. False (errno
// set) when the host refuses.
bool Truncate(OutputPlace& place, int64_t size);
// Gives the open file what it takes over from the file it replaces. False
// (errno set) on failure.
bool HandOver(OutputPlace& place);
// Closes the open file; false (errno set) when the close reports a
// failure. Closing none succeeds.
bool Close(OutputPlace& place);
// Puts the closed temporary file in the target's place, over an existing
// file only with `replace` (EEXIST otherwise). False (errno set) when it
// is not put in place.
bool PutInPlace(OutputPlace& place, const TemporaryName& temporary, bool replace);
// Removes the temporary file. Never fails.
void Remove(const OutputPlace& place, const TemporaryName& temporary);
// Whether the place's folder keeps every name made in it, so that a
// temporary file could never be renamed nor removed. False where the host
// cannot tell.
bool KeepsItsNames(OutputPlace& place);
// Whether the place has an existing file that may be written in place.
bool InPlaceCandidate(const OutputPlace& place);
// Whether the rename over that existing file would be refused.
bool RenameRefused(const OutputPlace& place);
// Whether a temporary file that failed with `error` means the folder takes
// none.
bool TakesNoTemporary(int error);
// Opens the existing file as the place's open file, locked so that no
// other run writes it in place meanwhile, and cut to nothing, when it is
// still the file the place looked at. False (errno set; while another run
// holds the lock, kWrittenInPlaceByAnother) otherwise. Never blocks.
// Throws std::bad_alloc when memory runs out.
bool OpenInPlace(OutputPlace& place);
// The identity of the file under the place's name now; unknown if none.
FileIdentity TargetIdentity(const OutputPlace& place);
// The identity of the place's open file; unknown when none is open.
FileIdentity OpenIdentity(const OutputPlace& place);
// Whether two places make the same new name in the same folder, as the
// host compares names.
bool SameNewName(const OutputPlace& a, const OutputPlace& b);

}  // namespace host_output
}  // namespace baler

#endif  // BALER_DOSFS_ATOMIC_OUTPUT_H
