/*
 * Create opens a uniquely named temporary file, Write fills it, and Commit renames it over the
 * target; without a successful Commit, Discard removes it. A non-empty temporary_ means the file
 * is still pending, and the registered slot is held for just as long.
 */
#include "dosfs/replacement_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <new>

#include "dosfs/pending_removals.h"

namespace baler {
namespace {

// Bounds the retries when temporary names are already taken.
constexpr int kAttempts = 100;

std::atomic<unsigned> counter{0};

}  // namespace

// ".<name>.<pid>-<n>.tmp" beside the target; shorter when that would be
// too long a name.
std::string NextTemporaryName(const std::string& target) {
  const unsigned n = counter.fetch_add(1);
  // With process ID 31 and n 4, "data/OUT.BAL" gives "data/.OUT.BAL.31-4.tmp". Keeping the folder
  // lets the later rename stay within it.
  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  std::string last = slash == std::string::npos ? target : target.substr(slash + 1);
  if (last.size() > 200) last = "baler";
  return folder + "." + last + "." + std::to_string(getpid()) + "-" + std::to_string(n) + ".tmp";
}

std::unique_ptr<ReplacementFile> ReplacementFile::Create(const std::string& target, int mode) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string temporary = NextTemporaryName(target);
    // Registered before it exists, so that no signal can leave it behind.
    const int slot = RegisterPendingRemoval(temporary);
    int fd;
    do {
      fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      const int error = errno;
      ForgetPendingRemoval(slot);
      if (error == ENOMEM) throw std::bad_alloc();
      // The name belongs to some other file, so the next attempt takes a new number.
      if (error == EEXIST) continue;
      errno = error;
      return nullptr;
    }
    FileDescriptor owned(fd);
    // The umask does not apply to fchmod, so `mode` arrives whole, whereas open had its 0666
    // reduced.
    if (mode >= 0 && fchmod(fd, static_cast<mode_t>(mode)) != 0) {
      const int error = errno;
      unlink(temporary.c_str());
      ForgetPendingRemoval(slot);
      errno = error;
      return nullptr;
    }
    return std::unique_ptr<ReplacementFile>(new ReplacementFile(std::move(owned), std::move(temporary), target, slot));
  }
  errno = EEXIST;
  return nullptr;
}

ReplacementFile::ReplacementFile(FileDescriptor fd, std::string temporary, std::string target, int slot)
    : fd_(std::move(fd)), temporary_(std::move(temporary)), target_(std::move(target)), slot_(slot) {}

ReplacementFile::~ReplacementFile() { Discard(); }

// Does nothing after a successful Commit or an earlier Discard, so the destructor can call it
// regardless. The file is unlinked before its slot is forgotten, so an interruption between the
// two still finds it registered.
void ReplacementFile::Discard() {
  if (temporary_.empty()) return;
  fd_.Close();
  unlink(temporary_.c_str());
  ForgetPendingRemoval(slot_);
  temporary_.clear();
}

bool ReplacementFile::Write(const void* data, std::size_t size) { return WriteAll(fd_.Get(), data, size); }

bool ReplacementFile::Commit() {
  if (temporary_.empty()) return false;
  // A failed close may mean lost data, so the rename is then not attempted.
  if (!fd_.Close() || rename(temporary_.c_str(), target_.c_str()) != 0) {
    // Saved because the cleanup may change errno.
    const int error = errno;
    Discard();
    errno = error;
    return false;
  }
  ForgetPendingRemoval(slot_);
  temporary_.clear();
  return true;
}

}  // namespace baler
