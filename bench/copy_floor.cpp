// The least work a bale file's copy needs, with no bale file: the reference
// loop bench/run holds baler to. Every source named in the list (as on
// disk, one a line) is opened relative to its folder (openat on a folder
// descriptor), fstat'ed, read once in reads of at most 30,720 bytes, each
// at a multiple of it, and written with pwrite at its offset in one output
// file: the offsets a bale file lays them at, one after the other behind a
// header and index of the size a bale file of that many entries has (the
// room of the whole file set aside first, fallocate keeping its size, as
// baler's output does).
// THREADS threads each own a contiguous run of the sources, in the list's
// order: each opens and measures its run and keeps the descriptors; once
// every size is known (a barrier), each copies its run, whose bytes lie
// together in the file: it gathers them in a buffer of READS_PER_WRITE
// reads (default 16) and writes it at its offset whenever the next read
// would not fit. (One write per small source is no floor: on ext4 every
// write to a file takes the file's lock, and 8 threads writing 16,000
// small pieces into one file wait for each other most of the time.)
// Usage: baler_copy_floor THREADS LIST OUTPUT [READS_PER_WRITE]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "balefile/format.h"

namespace {

constexpr std::size_t kRead = 30720;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "baler_copy_floor: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

void WriteAll(int out, const unsigned char* data, std::size_t size, int64_t at) {
  while (size > 0) {
    const ssize_t written = pwrite(out, data, size, at);
    if (written <= 0) Die("pwrite");
    data += written;
    size -= static_cast<std::size_t>(written);
    at += written;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: baler_copy_floor THREADS LIST OUTPUT [READS_PER_WRITE]\n");
    return 2;
  }
  const std::size_t writeBytes = kRead * static_cast<std::size_t>(std::max(1, argc == 5 ? std::atoi(argv[4]) : 16));
  const auto threads = static_cast<std::size_t>(std::max(1, std::atoi(argv[1])));
  std::vector<std::string> names;
  {
    std::ifstream list(argv[2]);
    for (std::string line; std::getline(list, line);) {
      if (!line.empty()) names.push_back(line);
    }
  }
  const std::size_t count = names.size();
  // Each name's folder and its name there; the folders, each opened once.
  std::vector<std::string> folders;
  std::vector<std::size_t> folderOf(count);
  std::vector<const char*> leaf(count);
  {
    std::unordered_map<std::string, std::size_t> known;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t cut = names[i].rfind('/');
      const std::string folder = cut == std::string::npos ? "." : names[i].substr(0, cut);
      leaf[i] = names[i].c_str() + (cut == std::string::npos ? 0 : cut + 1);
      folderOf[i] = known.try_emplace(folder, known.size()).first->second;
      if (folderOf[i] == folders.size()) folders.push_back(folder);
    }
  }
  std::vector<int> folderFd(folders.size(), -1);
  std::vector<int> fd(count, -1);
  std::vector<int64_t> size(count, 0);
  std::vector<int64_t> runBytes(threads, 0);

  // The descriptor table grown once for every source and folder before the
  // threads share it: grown while they open, each growth waits for the
  // others (as baler's disk grows it first too).
  const int top = fcntl(0, F_DUPFD_CLOEXEC, static_cast<int>(count + folders.size() + 16));
  if (top >= 0) close(top);
  const int out = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) Die(argv[3]);
  const int64_t dataStart = baler::DataStart(static_cast<int64_t>(count));

  std::atomic<std::size_t> nextFolder{0};
  std::barrier<> folderOpen(static_cast<std::ptrdiff_t>(threads));
  std::barrier<> measured(static_cast<std::ptrdiff_t>(threads));
  std::barrier<> reserved(static_cast<std::ptrdiff_t>(threads));
  const auto work = [&](std::size_t t) {
    for (std::size_t f; (f = nextFolder.fetch_add(1, std::memory_order_relaxed)) < folders.size();) {
      folderFd[f] = open(folders[f].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (folderFd[f] < 0) Die(folders[f]);
    }
    folderOpen.arrive_and_wait();
    const std::size_t first = count * t / threads;
    const std::size_t end = count * (t + 1) / threads;
    int64_t bytes = 0;
    for (std::size_t i = first; i < end; ++i) {
      fd[i] = openat(folderFd[folderOf[i]], leaf[i], O_RDONLY | O_CLOEXEC);
      struct stat st {};
      if (fd[i] < 0 || fstat(fd[i], &st) != 0) Die(names[i]);
      size[i] = st.st_size;
      bytes += st.st_size;
    }
    runBytes[t] = bytes;
    measured.arrive_and_wait();
    if (t == 0) {
      // The room of the whole file set aside (its size left), as a writer
      // of many pieces at their offsets does; then the header's bytes.
      int64_t total = dataStart;
      for (const int64_t run : runBytes) total += run;
      (void)fallocate(out, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(total));
      const std::vector<unsigned char> prefix(static_cast<std::size_t>(dataStart));
      WriteAll(out, prefix.data(), prefix.size(), 0);
    }
    reserved.arrive_and_wait();
    int64_t at = dataStart;
    for (std::size_t u = 0; u < t; ++u) at += runBytes[u];
    std::vector<unsigned char> buffer(writeBytes);
    std::size_t filled = 0;
    for (std::size_t i = first; i < end; ++i) {
      for (int64_t from = 0; from < size[i];) {
        const auto piece = static_cast<std::size_t>(std::min<int64_t>(size[i] - from, kRead));
        if (filled + piece > buffer.size()) {
          WriteAll(out, buffer.data(), filled, at);
          at += static_cast<int64_t>(filled);
          filled = 0;
        }
        const ssize_t got = pread(fd[i], buffer.data() + filled, piece, from);
        if (got <= 0) Die(names[i]);
        filled += static_cast<std::size_t>(got);
        from += got;
      }
      close(fd[i]);
    }
    WriteAll(out, buffer.data(), filled, at);
  };
  std::vector<std::thread> helpers;
  for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(work, t);
  work(0);
  for (std::thread& helper : helpers) helper.join();
  if (close(out) != 0) Die("close");
  return 0;
}
