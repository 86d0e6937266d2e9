// The ID name of an entry: the text whose hash is the entry's ID. It is made
// from the entry's upper-cased Filename: name cut to 8 characters, extension
// to a dot and 3, the extension optionally substituted, and the drive and
// directory kept only when paths are recorded. At most 80 characters.
#ifndef BALER_ENTRIES_ID_NAME_H
#define BALER_ENTRIES_ID_NAME_H

#include <cstddef>
#include <string_view>

#include "driver/run_settings.h"

namespace baler {

class DataClass;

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

PathParts SplitPath(std::string_view path);

// A fixed buffer that holds one ID name; it never allocates.
class IdName {
 public:
  std::string_view View() const { return {text_, length_}; }
  void Append(std::string_view piece);
  void Append(char c) { Append(std::string_view(&c, 1)); }

 private:
  char text_[kMaxIdName + 1] = {};
  std::size_t length_ = 0;
};

// Joins the components; an empty one is left out, a directory gets a
// backslash unless it ends in a separator, and an extension gets its dot.
IdName MergePath(std::string_view drive, std::string_view directory, std::string_view name, std::string_view extension);

IdName MakeIdName(std::string_view filename, const RunSettings& settings);
IdName MakeIdName(const DataClass& entry, const RunSettings& settings);

}  // namespace baler

#endif  // BALER_ENTRIES_ID_NAME_H
