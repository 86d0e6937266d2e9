// A fresh folder for one test, removed with everything in it afterwards.
#ifndef BALER_TESTS_SUPPORT_TEMP_DIR_H
#define BALER_TESTS_SUPPORT_TEMP_DIR_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace baler::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  std::string PathOf(std::string_view relative) const;

  // Writes `contents` to `relative`, creating the folders on the way.
  void Write(std::string_view relative, std::string_view contents) const;
  // A file of `size` bytes whose contents depend on its name and position.
  void WritePattern(std::string_view relative, std::size_t size) const;
  std::string Read(std::string_view relative) const;
  // True when `relative` exists spelled exactly so (on Windows too, where
  // names match in any case).
  bool Exists(std::string_view relative) const;
  // The names in the folder `relative` ("" for the folder itself), sorted.
  std::vector<std::string> List(std::string_view relative = "") const;

 private:
  std::string path_;
};

// The pattern WritePattern writes, so tests can compare against it.
std::string PatternBytes(std::string_view seed, std::size_t size);

// Makes `dir` the current directory for the life of this object.
class CurrentDirectory {
 public:
  explicit CurrentDirectory(const std::string& dir);
  ~CurrentDirectory();
  CurrentDirectory(const CurrentDirectory&) = delete;
  CurrentDirectory& operator=(const CurrentDirectory&) = delete;

 private:
  std::string previous_;
};

}  // namespace baler::testing

#endif  // BALER_TESTS_SUPPORT_TEMP_DIR_H
