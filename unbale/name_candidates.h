// The names a file may hold. A program that loads bale files carries the
// names it looks up, mostly as plain strings; the scanner reads any file as
// a stream of blocks and yields every run of bytes that looks like a DOS file
// name or path, and every shorter path at each of its separators.
#ifndef BALER_UNBALE_NAME_CANDIDATES_H
#define BALER_UNBALE_NAME_CANDIDATES_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace baler {

// A run longer than this (the longest path DOS takes) is not a name: it is
// passed over whole, none of it yielded.
inline constexpr std::size_t kMaxCandidateRun = 260;

// A byte that may stand in a name: a letter, a digit, one of
// _ - $ ~ ! # % & { } ( ) @ ' . or a separator.
bool IsNameByte(char c);

// The separators of a path: backslash, slash and the drive's colon.
constexpr bool IsPathSeparator(char c) { return c == '\\' || c == '/' || c == ':'; }

// Whether `component` (a run's text after its last separator) is a file
// name: at least one byte, a dot and one to three bytes of extension after
// its last dot, with at least one byte before it; with `bare`, also any
// component without a dot.
bool LooksLikeFileName(std::string_view component, bool bare);

struct NameCandidate {
  std::string_view Text;  // valid only while the sink is being called
  int64_t Offset = 0;     // of its first byte, counted from the source's start
  bool IsPath = false;    // holds a separator, so a drive or folder
};

// Splits one source into candidates. Of a run such as C:\GAME\TITLE.BMP it
// yields, longest first, the path forms C:\GAME\TITLE.BMP, \GAME\TITLE.BMP
// and GAME\TITLE.BMP, then the name TITLE.BMP; of a run whose last component
// is no file name, nothing. Memory stays within one run's worth of bytes
// whatever the blocks' sizes.
class NameScanner {
 public:
  using Sink = std::function<void(const NameCandidate&)>;

  // `sink` gets every candidate as soon as its run has ended. Never fails.
  NameScanner(bool bare, Sink sink);

  // Scans the source's next bytes; a run may go on into the next block.
  // Throws what the sink throws.
  void Feed(std::string_view block);
  // Ends the source: the run that reaches its end is yielded too. Throws
  // what the sink throws.
  void Finish();

 private:
  void EndRun(std::string_view run, int64_t offset);

  bool bare_;
  Sink sink_;
  int64_t consumed_ = 0;   // bytes fed before the current block
  bool inRun_ = false;     // the last byte fed belongs to a run
  bool overlong_ = false;  // that run has passed kMaxCandidateRun
  int64_t runOffset_ = 0;
  std::string pending_;  // the run's bytes from earlier blocks
};

}  // namespace baler

#endif  // BALER_UNBALE_NAME_CANDIDATES_H
