/*
 * Checks text mode against a scripted binary input, so that what is dropped, where the text ends
 * and how often the input is read can be told exactly. ReadThrough wraps a PieceInput by InMode,
 * reads it to its end and sums the run up in an Outcome, which the first test compares row by row.
 * The second test calls the wrapper directly to see its other methods forwarded.
 */
#include "dosfs/text_input.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace baler {
namespace {

// A binary input that delivers the given pieces, one per Read (a piece
// "<fail>" fails the read), then its end; it counts the reads it served.
// Its identity is known until its origin is forgotten.
class PieceInput final : public InputFile {
 public:
  PieceInput(std::vector<std::string> pieces, int& reads) : pieces_(std::move(pieces)), reads_(reads) {}
  ReadResult Read(void* buffer, std::size_t size) override {
    ++reads_;
    if (next_ == pieces_.size()) return {0};
    // The position moves on before the failure is told, so a failed read happens once and the next
    // Read delivers the piece after it.
    const std::string& piece = pieces_[next_++];
    if (piece == "<fail>") return {-1, EIO};
    // A piece is delivered whole, never split over two reads, so it must fit the caller's buffer:
    // 16 bytes in ReadThrough.
    EXPECT_LE(piece.size(), size);
    std::memcpy(buffer, piece.data(), piece.size());
    return {static_cast<long>(piece.size())};
  }
  // Gives the offset back as the byte count, which shows the caller that its offset was passed on.
  ReadResult ReadAt(void*, std::size_t, long long offset) override { return {static_cast<long>(offset)}; }
  SeekResult SeekEnd() override { return {1234}; }
  FileIdentity Identity() const override { return forgotten_ ? FileIdentity{} : FileIdentity{7, 9, true}; }
  FileTime Modified() const override { return {}; }
  std::string HostPath() const override { return "host/path"; }
  std::vector<std::string> CaseMatches() const override { return {"a", "A"}; }
  std::size_t CasesPassedOver() const override { return 1; }
  void ForgetOrigin() override { forgotten_ = true; }

 private:
  std::vector<std::string> pieces_;
  std::size_t next_ = 0;
  // The caller's own count, still readable once InMode has taken this input; it must outlive the
  // input.
  int& reads_;
  bool forgotten_ = false;
};

struct Outcome {
  std::vector<std::string>
      Reads;                  // what each Read delivered, "<-1 EIO>" for a failure (with its Error), up to the first 0
  int InnerReads = 0;         // reads of the binary input until then
  bool ReadAfterEnd = false;  // whether one more Read read the binary input again
  bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& outcome, std::ostream* out) {
  *out << "{";
  for (const std::string& read : outcome.Reads) *out << ::testing::PrintToString(read) << " ";
  *out << "} after " << outcome.InnerReads << " reads" << (outcome.ReadAfterEnd ? ", read again" : "");
}

Outcome ReadThrough(const std::vector<std::string>& pieces, OpenMode mode) {
  Outcome outcome;
  std::unique_ptr<InputFile> file = InMode(std::make_unique<PieceInput>(pieces, outcome.InnerReads), mode);
  char buffer[16];
  // The bound stops a Read that never returns 0; a failure does not end the loop, so the pieces
  // after it are seen too.
  for (int i = 0; i < 20; ++i) {
    const ReadResult read = file->Read(buffer, sizeof buffer);
    const long got = read.Bytes;
    if (got == 0) break;
    if (got < 0) {
      outcome.Reads.push_back(read.Error == EIO ? "<-1 EIO>" : "<-1>");
      continue;
    }
    outcome.Reads.emplace_back(buffer, static_cast<std::size_t>(got));
  }
  // The extra Read may count in InnerReads through PieceInput's reference, so the count is saved
  // first and put back after. After a Ctrl-Z it stays the same; after a plain end the binary input
  // is asked again.
  const int before = outcome.InnerReads;
  EXPECT_EQ(file->Read(buffer, sizeof buffer).Bytes, 0);  // ended stays ended
  outcome.ReadAfterEnd = outcome.InnerReads != before;
  outcome.InnerReads = before;
  return outcome;
}

// In the second row the first Read gives "a", the second passes over the piece of CRs and gives
// "\nb", and the third meets the end: 4 inner reads for 3 outer ones.
TEST(TextInputTest, DropsCarriageReturnsAndEndsAtTheFirstCtrlZAcrossPieces) {
  const struct {
    const char* What;
    std::vector<std::string> Pieces;
    Outcome Text;
  } rows[] = {
      {"CR LF lines", {"a\r\nb\r\n"}, {{"a\nb\n"}, 2, true}},
      {"a piece of nothing but CRs is read past", {"a\r", "\r\r\r", "\nb"}, {{"a", "\nb"}, 4, true}},
      {"a lone CR and a NUL", {std::string("c\rd\0e", 5)}, {{std::string("cd\0e", 4)}, 2, true}},
      {"Ctrl-Z ends the text in the middle of a piece",
       {"ab\x1A"
        "cd",
        "never"},
       {{"ab"}, 1, false}},
      {"Ctrl-Z at the start of a piece",
       {"ab",
        "\x1A"
        "cd",
        "never"},
       {{"ab"}, 2, false}},
      {"Ctrl-Z after nothing but CRs", {"\r\r", "\r\x1A", "never"}, {{}, 2, false}},
      {"an empty input", {}, {{}, 1, true}},
      {"a failed read passes through", {"ab", "<fail>", "cd"}, {{"ab", "<-1 EIO>", "cd"}, 4, true}},
  };
  for (const auto& row : rows) EXPECT_EQ(ReadThrough(row.Pieces, OpenMode::Text), row.Text) << row.What;
  // Binary mode is the input itself: every byte, Ctrl-Z and all.
  const std::string ctrlZ = "\x1A";
  EXPECT_EQ(ReadThrough({"a\r\n", ctrlZ + "b"}, OpenMode::Binary), (Outcome{{"a\r\n", ctrlZ + "b"}, 3, true}));
}

TEST(TextInputTest, EverythingButReadIsTheBinaryInputs) {
  int reads = 0;
  std::unique_ptr<InputFile> file =
      InMode(std::make_unique<PieceInput>(std::vector<std::string>{}, reads), OpenMode::Text);
  char byte;
  EXPECT_EQ(file->ReadAt(&byte, 1, 42).Bytes, 42);
  EXPECT_EQ(file->SeekEnd().End, 1234);
  EXPECT_EQ(file->Identity(), (FileIdentity{7, 9, true}));
  EXPECT_EQ(file->CaseMatches(), (std::vector<std::string>{"a", "A"}));
  EXPECT_EQ(file->CasesPassedOver(), 1u);
  EXPECT_EQ(file->HostPath(), "host/path");
  file->ForgetOrigin();
  EXPECT_FALSE(file->Identity().Known);
  // A null must not be wrapped, or a file that did not open would look like an open one.
  EXPECT_EQ(InMode(nullptr, OpenMode::Text), nullptr);
}

}  // namespace
}  // namespace baler
