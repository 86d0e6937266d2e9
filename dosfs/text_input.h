// Text mode, on every host and in the test disks: the one place where
// carriage returns are dropped and the text ends at the first Ctrl-Z byte.
// A disk opens a file in binary and hands it through InMode.
#ifndef BALER_DOSFS_TEXT_INPUT_H
#define BALER_DOSFS_TEXT_INPUT_H

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dosfs/disk_interface.h"

namespace baler {

// Reads `binary` as text: Read delivers its bytes without carriage returns
// and ends at the first Ctrl-Z; everything else (ForgetOrigin too) is the
// binary input's.
class TextInput final : public InputFile {
 public:
  explicit TextInput(std::unique_ptr<InputFile> binary) : binary_(std::move(binary)) {}

  // Up to `size` bytes of the text, never 0 before its end (a piece of
  // nothing but carriage returns is read past); 0 at the end of the input
  // or after a Ctrl-Z, -1 when a read of the input fails (with its Error).
  ReadResult Read(void* buffer, std::size_t size) override;
  ReadResult ReadAt(void* buffer, std::size_t size, long long offset) override {
    return binary_->ReadAt(buffer, size, offset);
  }
  SeekResult SeekEnd() override { return binary_->SeekEnd(); }
  bool ZeroSizeHoldsData() override { return binary_->ZeroSizeHoldsData(); }
  FileIdentity Identity() const override { return binary_->Identity(); }
  FileTime Modified() const override { return binary_->Modified(); }
  std::vector<std::string> CaseMatches() const override { return binary_->CaseMatches(); }
  std::size_t CasesPassedOver() const override { return binary_->CasesPassedOver(); }
  std::string HostPath() const override { return binary_->HostPath(); }
  void ForgetOrigin() override { binary_->ForgetOrigin(); }

 private:
  std::unique_ptr<InputFile> binary_;
  bool ended_ = false;  // a Ctrl-Z byte was met
};

// `binary` as it stands for OpenMode::Binary, read through a TextInput for
// OpenMode::Text; null stays null. Throws std::bad_alloc when memory runs
// out.
inline std::unique_ptr<InputFile> InMode(std::unique_ptr<InputFile> binary, OpenMode mode) {
  if (!binary || mode == OpenMode::Binary) return binary;
  return std::make_unique<TextInput>(std::move(binary));
}

}  // namespace baler

#endif  // BALER_DOSFS_TEXT_INPUT_H
