// Lays out the bale file from the entry registry, writes it front to back,
// and prints the listing of every entry in data order.
#ifndef BALER_PACKER_BALE_WRITER_H
#define BALER_PACKER_BALE_WRITER_H

#include <cstdint>
#include <vector>

namespace baler {

struct RunContext;
class DependencyFile;
class DataClass;
class EntryRegistry;

// No read of a source asks for more than this, and every read of a source
// starts at a multiple of it from the source's start.
inline constexpr int kCopyBufferSize = 30720;

// -1, 0 or +1 as the first slot's ID is less than, equal to or greater than
// the second's, both read as signed 32-bit numbers. Never fails.
int CompareIds(DataClass* const* first, DataClass* const* second);

// Gives every entry its Index (its place in data order, the registry's order
// from Head) and its Offset in the data area, and returns the data area's
// length. Throws MessageText "Bale file would be too large (2 GiB or more)"
// when the whole file would not stay below 2^31 bytes (every entry has its
// Index all the same).
int32_t LayOutEntries(EntryRegistry& registry);

// The entries of the run, laid out (LayOutEntries), in the index's order:
// by ID as CompareIds orders them, entries of one ID in data order (a
// stable sort, so that the same entries give the same bytes with every
// standard library). Warns (the run's Warn) of every ID that different
// files share. Throws std::bad_alloc only.
std::vector<DataClass*> IndexOrder(RunContext& run);

// Writes the bale file `name` (may be null) and leaves its length in the
// run's TotalSize, warning of every ID that different files share. With no
// entries it does nothing at all. The sources are read by a few threads at
// once, with the outcome of copying them one after the other (see
// SourcePipeline). Throws MessageText
// "Missing output filename", "Bale file would be too large (2 GiB or more)",
// "Output file '<name>' is one of the input files", "Unable to open output
// file", "Could not write output file '<name>'", "Could not reopen source
// file '<name>'", "Could not read source file '<name>'" or "Source file
// '<name>' is shorter than when it was measured". With `dependencies`, the
// dependency file is opened and written (DependencyFile::Open) once the
// bale file is open, before its first byte, and put in place right after
// it; its failures are thrown as DependencyFile's, a failure before the
// bale file is put in place leaving the bale file as it was.
void WriteBaleFile(RunContext& run, const char* name, DependencyFile* dependencies = nullptr);

}  // namespace baler

#endif  // BALER_PACKER_BALE_WRITER_H
