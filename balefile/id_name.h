// The ID name of an entry: the text whose hash is the entry's ID. It is made
// from the entry's upper-cased Filename (KeyOf): name cut to 8 characters, extension
// to a dot and 3, the extension optionally substituted, and the drive and
// directory kept only when paths are recorded. At most 80 characters. The
// path is cut to 80 characters first: with the paths recorded, the whole
// path; without, the name as listed (after a search path, which then only
// decides where the name's last component begins).
#ifndef BALER_BALEFILE_ID_NAME_H
#define BALER_BALEFILE_ID_NAME_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "compute_id.h"
#include "export.h"
#include "naming_rules.h"

namespace baler {

inline constexpr std::size_t kMaxSplitPath = 80;
inline constexpr std::size_t kMaxDrive = 2;
inline constexpr std::size_t kMaxDirectory = 65;
inline constexpr std::size_t kMaxName = 8;
inline constexpr std::size_t kMaxExtension = 4;  // the dot included
inline constexpr std::size_t kMaxIdName = kMaxDrive + kMaxDirectory + 1 + kMaxName + kMaxExtension;

// The four components of a path, each a piece of the path it was cut from.
struct PathParts {
  std::string_view Drive;      // a character and its colon, or empty
  std::string_view Directory;  // ends with its separator unless cut
  std::string_view Name;
  std::string_view Extension;  // a dot and at most three characters
};

// Splits `path`, its leading spaces skipped and the rest cut to 80
// characters. Never fails.
BALER_READER_API PathParts SplitPath(std::string_view path);

// Whether that cut to 80 characters takes part of the name or the extension
// that `path` would give uncut, so that its ID name no longer reflects the
// file's name. Never fails.
BALER_READER_API bool CutLosesName(std::string_view path);

// The same for a name found along a search path: `path` is the search path
// and the name as listed, which starts at `listedAt` (0: no search path).
// Where the paths are not recorded, the cut to 80 characters applies to the
// name as listed alone, so that a search path never changes an ID; where
// they are, to the whole path. Never fails.
BALER_READER_API bool CutLosesName(std::string_view path, std::size_t listedAt, bool recordPaths);

// A fixed buffer that holds one ID name; it never allocates.
class BALER_READER_API IdName {
 public:
  std::string_view View() const { return {text_, length_}; }
  void Append(std::string_view piece);
  void Append(char c) { Append(std::string_view(&c, 1)); }
  // Turns a to z into A to Z.
  void UpperCase();

 private:
  char text_[kMaxIdName + 1] = {};
  std::size_t length_ = 0;
};

// Joins the components; an empty one is left out, a directory gets a
// backslash unless it ends in a separator, and an extension gets its dot.
BALER_READER_API IdName MergePath(std::string_view drive, std::string_view directory, std::string_view name,
                                  std::string_view extension);

// A name's ID name, and its ID: the hash of the ID name, computed when
// asked for, so that a caller that compares ID names pays for no hash.
struct NameKey {
  IdName Name;
  int32_t ID() const { return ComputeId(Name.View()); }
};

// The ID name and the ID of `name` as the packer gives them: the ID name
// made from `name` under `rules` and upper-cased (so that a name in any case
// gives the ID of the name the packer upper-cased), and its hash. The one
// way a name becomes an ID. Never fails.
BALER_READER_API NameKey KeyOf(std::string_view name, const NamingRules& rules);

// The same for a name found along a search path: the search path and the
// name as listed, which starts at `listedAt` (0: no search path). Without
// RecordPaths the cut to 80 characters applies to the name as listed, not to
// the search path in front of it, so that the ID does not depend on the
// search path; where search path and name fit in 80 characters, it is the ID
// of KeyOf(name, rules). Never fails.
BALER_READER_API NameKey KeyOf(std::string_view name, std::size_t listedAt, const NamingRules& rules);

}  // namespace baler

#endif  // BALER_BALEFILE_ID_NAME_H
