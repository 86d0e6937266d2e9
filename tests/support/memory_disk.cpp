/*
 * Serves files held as strings in Files: a name is walked through a listing of their folders to a
 * host path, and heldAt_ leads from that path back to the key in Files. Inputs read a copy of the
 * bytes, while an output writes straight into the map. A file found ahead goes through
 * LookUpListed, OpenFound and TakeFound, with CloseFound before the last where only its size is
 * kept. Find and Refresh take no lock themselves: their callers hold mutex_, which is not
 * recursive.
 */
#include "tests/support/memory_disk.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "dosfs/name_walk.h"
#include "dosfs/text_input.h"

namespace baler::testing {
namespace {

// Reads its own copy of the bytes, so a later write to the name does not reach an open input. at_
// never passes the size of bytes_, which keeps the subtraction in Read from wrapping.
class MemoryInput final : public InputFile {
 public:
  explicit MemoryInput(std::string bytes) : bytes_(std::move(bytes)) {}
  // A file whose handle was closed once it was measured: `size` long, it
  // reads nothing.
  MemoryInput(std::string none, long long size) : bytes_(std::move(none)), closed_(true), size_(size) {}
  // A closed file's reads fail without a reason (Error 0).
  ReadResult Read(void* buffer, std::size_t size) override {
    if (closed_) return {-1};
    const std::size_t count = std::min(size, bytes_.size() - at_);
    std::memcpy(buffer, bytes_.data() + at_, count);
    at_ += count;
    return {static_cast<long>(count)};
  }
  ReadResult ReadAt(void* buffer, std::size_t size, long long offset) override {
    if (offset < 0) return {-1, EINVAL};
    if (closed_) return {-1};
    const auto from = static_cast<std::size_t>(offset);
    // At or past the end is an empty read, not an error, and the subtraction below cannot wrap.
    // With 10 bytes held, 8 asked for at offset 6 give 4.
    if (from >= bytes_.size()) return {0};
    const std::size_t count = std::min(size, bytes_.size() - from);
    std::memcpy(buffer, bytes_.data() + from, count);
    return {static_cast<long>(count)};
  }
  SeekResult SeekEnd() override {
    if (closed_) return {size_};
    at_ = bytes_.size();
    return {static_cast<long long>(bytes_.size())};
  }
  // Names match exactly and files have no identity here.
  FileIdentity Identity() const override { return {}; }
  FileTime Modified() const override { return {}; }
  std::string HostPath() const override { return {}; }
  std::vector<std::string> CaseMatches() const override { return {}; }
  std::size_t CasesPassedOver() const override { return 0; }
  // Keeps nothing of where it was found.
  void ForgetOrigin() override {}

 private:
  std::string bytes_;
  std::size_t at_ = 0;
  bool closed_ = false;
  long long size_ = 0;  // a closed file's
};

// Writes into the disk's map, so tests can look at what was written.
class MemoryOutput final : public OutputFile {
 public:
  // The reference into Files stays valid while other names are added, but not once this one is
  // erased. Opening empties what the name held before.
  explicit MemoryOutput(std::string& bytes) : bytes_(bytes) { bytes_.clear(); }
  Outcome Write(const void* data, std::size_t size) override {
    bytes_.append(static_cast<const char*>(data), size);
    return {true};
  }
  // Bytes in memory: nothing to set aside.
  void Reserve(int64_t /*size*/) override {}
  Outcome Commit() override { return {true}; }
  bool InPlace() const override { return false; }
  // One file of the map.
  bool SameFileAs(const OutputFile& other) const override {
    const auto* that = dynamic_cast<const MemoryOutput*>(&other);
    return that != nullptr && &that->bytes_ == &bytes_;
  }

 private:
  std::string& bytes_;
};

// The memory disk's listing as the workers' lookups see it where
// ListsAhead is set: the folders read for them alone are listed.
class AheadListing final : public ListingSource {
 public:
  AheadListing(MemoryListing& all, const std::set<std::string>& listed) : all_(all), listed_(listed) {}
  std::optional<Match> Find(const std::string& folder, std::string_view component) override {
    return all_.Find(folder, component);
  }
  std::vector<const FolderEntry*> Alike(const std::string& folder, std::string_view component,
                                        std::size_t most) override {
    return all_.Alike(folder, component, most);
  }
  // Only this answer differs from that of all_: a folder not yet kept counts as unlisted although
  // its entries are held.
  bool Listed(const std::string& folder) const override { return listed_.count(folder) != 0; }
  bool MaySearch(const std::string& folder) override { return all_.MaySearch(folder); }
  bool MakeFolder(const std::string& parent, std::string_view component, const std::string& path) override {
    return all_.MakeFolder(parent, component, path);
  }

 private:
  MemoryListing& all_;
  const std::set<std::string>& listed_;
};

// A folder read for the workers, whole or joined from its parts.
struct MemoryRead final : ReadListing {};

// A folder cut into parts: a flag per part, set as it is read.
struct MemoryParts final : FolderParts {
  explicit MemoryParts(std::size_t count) : Read(count, 0) {}
  // Not bool: vector<bool> packs its flags together, and threads setting neighbouring parts would
  // race.
  std::vector<char> Read;
};

}  // namespace

void MemoryDisk::Refresh() {
  // Compares counts only; an open for writing sets listed_ to SIZE_MAX to force a rebuild. Changed
  // contents need none, since heldAt_ holds names and the bytes are looked up in Files each time.
  if (listed_ != Files.size()) {
    listing_ = MemoryListing();
    heldAt_.clear();
    // Two held names may give one host path, such as "a/b" and "a\b"; emplace keeps the first in
    // the map's order, here "a/b".
    for (const auto& [held, bytes] : Files) heldAt_.emplace(listing_.AddFile(held), held);
    listed_ = Files.size();
  }
}

std::string* MemoryDisk::Find(std::string_view name) {
  Refresh();
  // A name that ends in a separator names a folder, never a file.
  if (name.empty() || IsDosSeparator(name.back())) return nullptr;
  const WalkResult walked = WalkName(listing_, name, WalkOptions(), kCaseMatchesShown);
  // The walk can end at a folder too; only an entry known as a regular file has bytes to give.
  if (!walked.Found || walked.Found->Entry == nullptr || !walked.Found->Entry->KnownRegular) return nullptr;
  const auto held = heldAt_.find(walked.Found->Path);
  return held == heldAt_.end() ? nullptr : &Files[held->second];
}

OpenedInput MemoryDisk::OpenForReading(std::string_view name, OpenMode mode) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // A name found nowhere fails without a reason (Error 0).
  if (name.size() >= 2 && name[1] == ':') return {};
  if (const std::string* held = Find(name)) return {InMode(std::make_unique<MemoryInput>(*held), mode)};
  if (OnlyHeldFiles || name.empty()) return {};
  // The length follows from the name, so opening it again reads the same: "a.txt" makes 5 bytes, a
  // name of 7 characters makes none.
  return {InMode(std::make_unique<MemoryInput>(std::string(name.size() % 7, 'x')), mode)};
}

OpenedInput MemoryDisk::OpenStandardInput(OpenMode mode) {
  if (!StandardInput) return {nullptr, ENOTSUP};
  return {InMode(std::make_unique<MemoryInput>(*StandardInput), mode)};
}

WalkResult MemoryDisk::LookUpListed(std::string_view name) {
  const std::lock_guard<std::mutex> lock(mutex_);
  WalkResult result;
  if (name.size() >= 2 && name[1] == ':') return result;
  if (Find(name) == nullptr) return result;  // lists the held files where they changed
  WalkOptions options;
  options.ListsNothing = true;
  if (!ListsAhead) return WalkName(listing_, name, options, kCaseMatchesShown);
  AheadListing ahead(listing_, listedAhead_);
  return WalkName(ahead, name, options, kCaseMatchesShown);
}

bool MemoryDisk::Listed(const std::string& folder) const {
  if (!ListsAhead) return true;
  const std::lock_guard<std::mutex> lock(mutex_);
  return listedAhead_.count(folder) != 0;
}

std::unique_ptr<ReadListing> MemoryDisk::ReadFolder(const std::string& /*folder*/) {
  // Only a token: the entries are in listing_ already, and the folder counts as listed once
  // KeepListing gets the token back.
  return std::make_unique<MemoryRead>();
}

void MemoryDisk::KeepListing(const std::string& folder, std::unique_ptr<ReadListing> listing) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // A null listing fails the cast, so a refused read leaves the folder unlisted.
  if (dynamic_cast<MemoryRead*>(listing.get()) != nullptr) listedAhead_.insert(folder);
}

std::unique_ptr<FolderParts> MemoryDisk::SplitFolder(const std::string& folder, long long fromBytes,
                                                     std::size_t parts) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!ListsAhead || parts == 0) return nullptr;
  Refresh();
  const auto bytes = static_cast<long long>(listing_.Entries(folder).size()) * kBytesPerEntry;
  // Three entries weigh 96 bytes: split when fromBytes is 96, refused at 97. An empty or unknown
  // folder weighs 0 and is refused whatever is asked.
  if (bytes == 0 || bytes < fromBytes) return nullptr;
  return std::make_unique<MemoryParts>(parts);
}

bool MemoryDisk::ReadFolderPart(FolderParts& split, std::size_t part) {
  auto* parts = dynamic_cast<MemoryParts*>(&split);
  if (parts == nullptr || part >= parts->Read.size()) return false;
  parts->Read[part] = 1;
  return true;
}

std::unique_ptr<ReadListing> MemoryDisk::JoinFolderParts(std::unique_ptr<FolderParts> split) {
  auto* parts = dynamic_cast<MemoryParts*>(split.get());
  // The threads reading parts must be done before this looks at the flags. One flag still 0 gives
  // null, so a refused part cannot pass for a whole folder.
  if (parts == nullptr || std::find(parts->Read.begin(), parts->Read.end(), 0) != parts->Read.end()) return nullptr;
  return std::make_unique<MemoryRead>();
}

FoundFile MemoryDisk::OpenFound(std::string_view /*name*/, const Walked& found) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto held = heldAt_.find(found.Path);
  if (held == heldAt_.end()) return {};
  const auto file = Files.find(held->second);
  if (file == Files.end()) return {};
  // The bytes are copied now and the handle is their index: 0 for the first file found, 1 for the
  // next. found_ never shrinks, so earlier handles stay right.
  found_.push_back(file->second);
  return {static_cast<std::intptr_t>(found_.size() - 1), static_cast<long long>(file->second.size()), {}, {}};
}

void MemoryDisk::CloseFound(FoundFile& file) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // Frees the bytes but keeps the slot, so other handles do not shift. Size stays in `file` for
  // TakeFound, and a second close does nothing.
  if (file.Handle != FoundFile::kNone) std::string().swap(found_[static_cast<std::size_t>(file.Handle)]);
  file.Handle = FoundFile::kNone;
}

std::unique_ptr<InputFile> MemoryDisk::TakeFound(std::string_view /*name*/, FoundFile file, Walked&& /*found*/) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (file.Handle == FoundFile::kNone) return std::make_unique<MemoryInput>(std::string(), file.Size);
  // Moves the bytes out, so a handle can be taken only once.
  return std::make_unique<MemoryInput>(std::move(found_[static_cast<std::size_t>(file.Handle)]));
}

OpenedOutput MemoryDisk::OpenForWriting(std::string_view name, OutputKind /*kind*/) {
  const std::lock_guard<std::mutex> lock(mutex_);
  listed_ = SIZE_MAX;  // held under its name from here on
  // The name is used as spelled, without a walk: writing "A.TXT" while "a.txt" is held adds a
  // second file.
  return {OutputStatus::Opened, std::make_unique<MemoryOutput>(Files[std::string(name)]), 0, {}};
}

OpenedFolder MemoryDisk::OpenOutputFolder(std::string_view name) {
  static_cast<void>(name);
  return {nullptr, ENOTSUP};
}

}  // namespace baler::testing
