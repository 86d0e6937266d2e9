// The names of a control file, one at a time: runs of bytes separated by
// whitespace (space, tab, line feed, vertical tab, form feed, carriage
// return). A NUL byte ends the name it stands in; the rest of that run is
// passed over (and kept aside, for a warning). Where the list is NUL
// separated (baler --null, as find -print0 writes it), the names are runs
// of bytes separated by NUL bytes instead, and whitespace belongs to them.
// The file is read in text mode by its opener.
#ifndef BALER_PACKER_CONTROL_NAMES_H
#define BALER_PACKER_CONTROL_NAMES_H

#include <cstddef>
#include <string>
#include <vector>

#include "dosfs/disk_interface.h"

namespace baler {

// The most bytes a listed name may hold, its bytes after a NUL among them:
// the most a path can hold. A longer one is never looked for.
inline constexpr std::size_t kMaxListedName = 4096;

class ControlNames {
 public:
  explicit ControlNames(InputFile& file, bool nulSeparated = false);

  // Reads the next name into `name`; false at the end of the input. A name
  // whose run goes on beyond kMaxListedName bytes ends the reading: it is
  // the last name, holds the bytes up to there, and TooLong() is true.
  // Throws MessageText "Could not read input file" when a read fails, its
  // note the system's reason, its HostError the read's Error.
  bool Next(std::string& name);

  // Whether a NUL byte ended the last name (text mode only), and the bytes
  // of its run after that NUL, which are not part of any name.
  bool HeldNul() const { return heldNul_; }
  const std::string& Unread() const { return unread_; }

  // Whether the last name was longer than kMaxListedName bytes.
  bool TooLong() const { return tooLong_; }

 private:
  bool Refill();
  bool IsSeparator(char c) const;
  // Adds a piece of the name's run.
  void Take(std::string& name, const char* piece, std::size_t size);

  InputFile& file_;
  bool nulSeparated_;
  std::vector<char> buffer_;
  std::size_t at_ = 0;
  std::size_t size_ = 0;
  bool heldNul_ = false;
  bool tooLong_ = false;
  std::string unread_;
};

}  // namespace baler

#endif  // BALER_PACKER_CONTROL_NAMES_H
