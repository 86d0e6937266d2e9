// Lays out the bale file from the entry registry, writes it front to back,
// and prints the listing of every entry in data order.
#ifndef BALER_BALEFILE_BALE_WRITER_H
#define BALER_BALEFILE_BALE_WRITER_H

namespace baler {

struct RunContext;
class DataClass;

// -1, 0 or +1 as the first slot's ID is less than, equal to or greater than
// the second's, both read as signed 32-bit numbers.
int CompareIds(DataClass* const* first, DataClass* const* second);

// Writes the bale file `name` (may be null) and leaves its length in the
// run's TotalSize. With no entries it does nothing at all. Throws a
// MessageText on failure; what was written by then stays.
void WriteBaleFile(RunContext& run, const char* name);

}  // namespace baler

#endif  // BALER_BALEFILE_BALE_WRITER_H
