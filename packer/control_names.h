// The names of a control file, one at a time: runs of bytes separated by
// whitespace (space, tab, line feed, vertical tab, form feed, carriage
// return). A NUL byte ends the name it stands in; the rest of that run is
// passed over. The file is read in text mode by its opener.
#ifndef BALER_PACKER_CONTROL_NAMES_H
#define BALER_PACKER_CONTROL_NAMES_H

#include <cstddef>
#include <string>
#include <vector>

#include "dosfs/disk_interface.h"

namespace baler {

class ControlNames {
 public:
  explicit ControlNames(InputFile& file);

  // Reads the next name into `name`; false at the end of the input. Throws
  // MessageText "Could not read input file" when a read fails, its note the
  // system's reason (errno is left as the read set it).
  bool Next(std::string& name);

 private:
  bool Refill();

  InputFile& file_;
  std::vector<char> buffer_;
  std::size_t at_ = 0;
  std::size_t size_ = 0;
};

}  // namespace baler

#endif  // BALER_PACKER_CONTROL_NAMES_H
