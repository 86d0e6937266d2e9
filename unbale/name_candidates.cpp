/*
 * Splits a byte stream into runs of name bytes and passes the file names and paths found in them
 * to a sink. Feed finds where each run starts and ends and keeps in pending_ only a run that a
 * block's end cuts. EndRun tests the run's last component and yields the path forms and the name.
 * Finish must follow the last Feed, or a run that reaches the end is lost.
 */
#include "unbale/name_candidates.h"

#include <array>
#include <utility>

namespace baler {
namespace {

constexpr std::array<bool, 256> MakeNameBytes() {
  std::array<bool, 256> table{};
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = table[c - 'A' + 'a'] = true;
  for (int c = '0'; c <= '9'; ++c) table[c] = true;
  for (const char c : std::string_view("_-$~!#%&{}()@'.\\/:")) table[static_cast<unsigned char>(c)] = true;
  return table;
}

constexpr std::array<bool, 256> kNameBytes = MakeNameBytes();

}  // namespace

// The cast keeps bytes from 0x80 up from giving a negative index where char is signed.
bool IsNameByte(char c) { return kNameBytes[static_cast<unsigned char>(c)]; }

bool LooksLikeFileName(std::string_view component, bool bare) {
  const std::size_t dot = component.rfind('.');
  if (dot == std::string_view::npos) return bare && !component.empty();
  const std::size_t extension = component.size() - dot - 1;
  return dot >= 1 && extension >= 1 && extension <= 3;
}

NameScanner::NameScanner(bool bare, Sink sink) : bare_(bare), sink_(std::move(sink)) {
  pending_.reserve(kMaxCandidateRun);
}

void NameScanner::Feed(std::string_view block) {
  std::size_t at = 0;
  while (at < block.size()) {
    if (!inRun_) {
      while (at < block.size() && !IsNameByte(block[at])) ++at;
      if (at == block.size()) break;
      inRun_ = true;
      runOffset_ = consumed_ + static_cast<int64_t>(at);
    }
    std::size_t end = at;
    while (end < block.size() && IsNameByte(block[end])) ++end;
    const std::string_view piece = block.substr(at, end - at);
    // 200 pending bytes and 61 more make 261, over 260, so the run is dropped but still followed
    // to its end.
    if (!overlong_ && pending_.size() + piece.size() > kMaxCandidateRun) {
      overlong_ = true;
      pending_.clear();
    }
    if (end == block.size()) {  // the run may go on in the next block
      if (!overlong_) pending_.append(piece);
      break;
    }
    if (!overlong_) {
      if (pending_.empty()) {
        EndRun(piece, runOffset_);
      } else {
        pending_.append(piece);
        EndRun(pending_, runOffset_);
      }
    }
    pending_.clear();
    inRun_ = false;
    overlong_ = false;
    at = end;
  }
  consumed_ += static_cast<int64_t>(block.size());
}

void NameScanner::Finish() {
  if (inRun_ && !overlong_) EndRun(pending_, runOffset_);
  pending_.clear();
  inRun_ = false;
  overlong_ = false;
}

void NameScanner::EndRun(std::string_view run, int64_t offset) {
  // Most runs of a binary file are a byte or two: "A.B" is the shortest name.
  if (!bare_ && run.size() < 3) return;
  std::size_t last = run.size();
  while (last > 0 && !IsPathSeparator(run[last - 1])) --last;
  // run[last, end) is the last component; a separator stands before it
  // unless last is 0.
  if (!LooksLikeFileName(run.substr(last), bare_)) return;
  if (last > 0) {
    sink_(NameCandidate{run, offset, true});
    // The bound leaves out the last separator: the text after it is the plain name, yielded below
    // with IsPath false.
    for (std::size_t i = 0; i + 1 < last; ++i) {
      if (IsPathSeparator(run[i])) {
        sink_(NameCandidate{run.substr(i + 1), offset + static_cast<int64_t>(i + 1), true});
      }
    }
  }
  sink_(NameCandidate{run.substr(last), offset + static_cast<int64_t>(last), false});
}

}  // namespace baler
