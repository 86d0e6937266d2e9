#include "unbale/unbale.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

#include "balefile/bale_reader.h"
#include "dosfs/ascii_case.h"
#include "dosfs/real_disk.h"
#include "driver/command_line.h"
#include "driver/messages.h"
#include "driver/run_context.h"
#include "entries/compute_id.h"
#include "entries/control_file.h"
#include "entries/control_names.h"
#include "entries/id_name.h"

namespace baler {
namespace {

constexpr const char* kUsage =
    "usage: unbale list FILE [-n CONTROLFILE] [-e<ext1>=<ext2>]... [-s]\n"
    "       unbale verify FILE [-n CONTROLFILE] [-i<path>]... [-e<ext1>=<ext2>]... [-s]\n"
    "       unbale find FILE NAME... [-e<ext1>=<ext2>]... [-s]\n"
    "       unbale extract FILE [-d DIR] [-n CONTROLFILE] [-e<ext1>=<ext2>]... [-s] [-f]\n"
    "\n"
    "  list     the index in file order; with -n, the entries in data order with\n"
    "           the ID names of the control file's names\n"
    "  verify   checks the layout; with -n, also that every listed file is packed\n"
    "           with the same bytes\n"
    "  find     the entries that each NAME hashes to\n"
    "  extract  writes every entry into DIR (default: the current folder), under\n"
    "           its ID name where the control file gives one, else as IIIIIIII.bin;\n"
    "           an existing file is overwritten only with -f\n"
    "  -e, -s and -i work as they do for baler.\n";

constexpr std::size_t kChunk = std::size_t{64} * 1024;

struct Failure {
  std::string Text;
};

struct Options {
  std::string Command;
  std::string BaleFile;
  std::vector<std::string> Names;  // find
  std::optional<std::string> ControlFile;
  std::string Directory = ".";
  bool Force = false;
  RunSettings Settings;
};

Options ReadOptions(const std::vector<std::string>& args) {
  Options options;
  if (args.size() < 2) throw Failure{"no command given (try 'unbale --help')"};
  options.Command = args[1];
  const std::set<std::string> commands = {"list", "verify", "find", "extract"};
  if (commands.count(options.Command) == 0) {
    throw Failure{"unknown command '" + options.Command + "' (try 'unbale --help')"};
  }
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string& word = args[i];
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw Failure{"option " + word + " needs a value"};
      return args[++i];
    };
    if (word == "-n" && options.Command != "find") {
      options.ControlFile = value();
    } else if (word == "-d" && options.Command == "extract") {
      options.Directory = value();
    } else if (word == "-f" && options.Command == "extract") {
      options.Force = true;
    } else if (word == "-s") {
      options.Settings.RecordPaths = true;
    } else if (word.rfind("-e", 0) == 0) {
      AddExtensionPair(options.Settings, std::string_view(word).substr(2));
    } else if (word.rfind("-i", 0) == 0 && options.Command == "verify") {
      AddSearchPath(options.Settings, std::string_view(word).substr(2));
    } else if (word.size() > 1 && word[0] == '-') {
      throw Failure{"unknown option " + word + " for " + options.Command};
    } else if (options.BaleFile.empty()) {
      options.BaleFile = word;
    } else if (options.Command == "find") {
      options.Names.push_back(word);
    } else {
      throw Failure{"unexpected word '" + word + "'"};
    }
  }
  if (options.BaleFile.empty()) throw Failure{"no bale file given"};
  if (options.Command == "find" && options.Names.empty()) throw Failure{"find needs at least one NAME"};
  return options;
}

// The ID name of every ID that a name of the control file hashes to, the
// control file read exactly as baler reads it.
std::map<int32_t, std::string> IdNamesOf(const Options& options) {
  std::map<int32_t, std::string> names;
  if (!options.ControlFile) return names;
  RealDisk disk;
  const std::unique_ptr<InputFile> file = disk.OpenForReading(*options.ControlFile, OpenMode::Text);
  if (!file) throw Failure{"cannot open control file " + *options.ControlFile};
  ControlNames control(*file);
  for (std::string name; control.Next(name);) {
    const IdName idName = MakeIdName(UpperCased(name), options.Settings);
    names.emplace(ComputeId(idName.View()), std::string(idName.View()));
  }
  return names;
}

std::string Hex(int32_t id) {
  char text[9];
  std::snprintf(text, sizeof text, "%08lX", static_cast<unsigned long>(static_cast<uint32_t>(id)));
  return text;
}

// The start of a row in the style of baler's listing: size and ID, then the
// name follows.
std::string ListingRow(const BaleIndexEntry& entry) {
  char row[40];
  std::snprintf(row, sizeof row, "%-8ld [%s] ", static_cast<long>(entry.Size), Hex(entry.ID).c_str());
  return row;
}

// The entries in the order of the data area.
std::vector<BaleIndexEntry> DataOrder(const BaleReader& reader) {
  std::vector<BaleIndexEntry> entries = reader.Index();
  std::stable_sort(entries.begin(), entries.end(),
                   [](const BaleIndexEntry& a, const BaleIndexEntry& b) { return a.Offset < b.Offset; });
  return entries;
}

void List(const Options& options, const BaleReader& reader, std::ostream& out) {
  if (!options.ControlFile) {
    out << "CRC         offset    size\n"
           "----------  --------  --------\n";
    for (const BaleIndexEntry& e : reader.Index()) {
      char row[48];
      std::snprintf(row, sizeof row, "[%s]  %-8ld  %ld\n", Hex(e.ID).c_str(), static_cast<long>(e.Offset),
                    static_cast<long>(e.Size));
      out << row;
    }
    return;
  }
  const std::map<int32_t, std::string> names = IdNamesOf(options);
  out << "size      CRC       Filename\n"
         "------    --------  -------------------------\n";
  for (const BaleIndexEntry& e : DataOrder(reader)) {
    auto name = names.find(e.ID);
    out << ListingRow(e) << (name != names.end() ? name->second : "-") << "\n";
  }
}

// With a control file: every listed file must be packed at the place the
// packer gives it, with the same bytes.
void VerifyAgainstControlFile(const Options& options, const BaleReader& reader) {
  RealDisk disk;
  std::ostringstream quiet;
  RunContext run(disk, quiet);
  run.Settings = options.Settings;
  try {
    ReadControlFile(run, options.ControlFile->c_str(), true, options.Settings.RecordPaths);
  } catch (const MessageText& message) {
    throw Failure{message.Text()};
  }
  if (run.Registry.Count != reader.Count()) {
    throw Failure{"the bale file holds " + std::to_string(reader.Count()) + " entries, the control file names " +
                  std::to_string(run.Registry.Count)};
  }
  int64_t offset = 0;
  std::vector<char> packed(kChunk);
  std::vector<char> listed(kChunk);
  for (const DataClass* entry = run.Registry.Head; entry != nullptr; entry = entry->Next) {
    const std::string& filename = entry->GetFilename();
    const BaleIndexEntry expected{entry->ID, static_cast<int32_t>(offset), entry->Size};
    offset += entry->Size;
    const std::span<const BaleIndexEntry> alike = reader.Find(entry->ID);
    if (std::find(alike.begin(), alike.end(), expected) == alike.end()) {
      throw Failure{"'" + filename + "' is not packed where the control file puts it"};
    }
    const std::unique_ptr<InputFile> source = disk.OpenForReading(filename, OpenMode::Binary);
    if (!source) throw Failure{"cannot open '" + filename + "'"};
    for (int32_t at = 0; at < entry->Size;) {
      const std::size_t piece = std::min<std::size_t>(kChunk, static_cast<std::size_t>(entry->Size - at));
      std::size_t got = 0;
      while (got < piece) {
        const long n = source->Read(listed.data() + got, piece - got);
        if (n <= 0) throw Failure{"'" + filename + "' is shorter than its entry"};
        got += static_cast<std::size_t>(n);
      }
      reader.ReadPart(expected, at, packed.data(), piece);
      if (std::memcmp(packed.data(), listed.data(), piece) != 0) {
        throw Failure{"'" + filename + "' differs from its entry"};
      }
      at += static_cast<int32_t>(piece);
    }
    char extra;
    if (source->Read(&extra, 1) > 0) throw Failure{"'" + filename + "' is longer than its entry"};
  }
}

void Verify(const Options& options, const BaleReader& reader, std::ostream& out) {
  if (options.ControlFile) VerifyAgainstControlFile(options, reader);
  out << options.BaleFile << ": " << reader.Count() << " entries, " << reader.DataSize() << " bytes of data: sound";
  if (options.ControlFile) out << ", every file of " << *options.ControlFile << " packed with the same bytes";
  out << "\n";
}

int Find(const Options& options, const BaleReader& reader, std::ostream& out, std::ostream& err) {
  int status = 0;
  out << "CRC         offset    size      Filename\n"
         "----------  --------  --------  -------------------------\n";
  for (const std::string& name : options.Names) {
    const IdName idName = MakeIdName(UpperCased(name), options.Settings);
    const int32_t id = ComputeId(idName.View());
    const std::span<const BaleIndexEntry> found = reader.Find(id);
    if (found.empty()) {
      err << "unbale: no entry for '" << name << "' (ID " << Hex(id) << ")\n";
      status = 1;
    }
    for (const BaleIndexEntry& e : found) {
      char row[48];
      std::snprintf(row, sizeof row, "[%s]  %-8ld  %-8ld  ", Hex(e.ID).c_str(), static_cast<long>(e.Offset),
                    static_cast<long>(e.Size));
      out << row << idName.View() << "\n";
    }
  }
  return status;
}

// The name an entry is written under: the ID name's last component, so that
// nothing lands outside the folder; the ID in hexadecimal where there is
// none or it was taken.
std::string OutputName(const std::map<int32_t, std::string>& names, const BaleIndexEntry& entry,
                       std::set<std::string>& taken, int position) {
  std::string bare;
  auto name = names.find(entry.ID);
  if (name != names.end()) {
    const std::size_t cut = name->second.find_last_of("\\/:");
    bare = cut == std::string::npos ? name->second : name->second.substr(cut + 1);
  }
  if (bare.empty() || bare == "." || bare == ".." || taken.count(bare) != 0) {
    bare = Hex(entry.ID) + (taken.count(Hex(entry.ID) + ".bin") != 0 ? "-" + std::to_string(position) : "") + ".bin";
  }
  taken.insert(bare);
  return bare;
}

class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle() {
    if (fd_ >= 0) close(fd_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int Get() const { return fd_; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

void WriteAll(int fd, const char* data, std::size_t size, const std::string& what) {
  while (size > 0) {
    const ssize_t put = write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) throw Failure{"cannot write " + what + ": " + std::strerror(errno)};
    data += put;
    size -= static_cast<std::size_t>(put);
  }
}

void Extract(const Options& options, const BaleReader& reader, std::ostream& out) {
  std::error_code error;
  std::filesystem::create_directories(options.Directory, error);
  const FileHandle folder(open(options.Directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.Get() < 0) throw Failure{"cannot open folder " + options.Directory + ": " + std::strerror(errno)};

  const std::map<int32_t, std::string> names = IdNamesOf(options);
  std::set<std::string> taken;
  std::vector<char> buffer(kChunk);
  int position = 0;
  for (const BaleIndexEntry& entry : DataOrder(reader)) {
    const std::string name = OutputName(names, entry, taken, position++);
    const std::string path = options.Directory + "/" + name;
    // Never through a link, and never over a file unless asked to.
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (options.Force ? O_TRUNC : O_EXCL);
    FileHandle file(openat(folder.Get(), name.c_str(), flags, 0666));
    if (file.Get() < 0) {
      if (errno == EEXIST) throw Failure{path + " exists (-f overwrites it)"};
      throw Failure{"cannot create " + path + ": " + std::strerror(errno)};
    }
    for (int32_t at = 0; at < entry.Size;) {
      const std::size_t piece = std::min<std::size_t>(kChunk, static_cast<std::size_t>(entry.Size - at));
      reader.ReadPart(entry, at, buffer.data(), piece);
      WriteAll(file.Get(), buffer.data(), piece, path);
      at += static_cast<int32_t>(piece);
    }
    if (close(file.Release()) != 0) throw Failure{"cannot write " + path + ": " + std::strerror(errno)};
    out << ListingRow(entry) << name << "\n";
  }
}

BaleReader OpenBale(const std::string& path) {
  try {
    return BaleReader::Open(path);
  } catch (const BaleFileError& error) {
    throw Failure{path + ": " + error.what()};
  }
}

}  // namespace

int RunUnbale(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() == 2 && (args[1] == "--help" || args[1] == "-h")) {
    out << kUsage;
    return 0;
  }
  try {
    const Options options = ReadOptions(args);
    const BaleReader reader = OpenBale(options.BaleFile);
    if (options.Command == "list") List(options, reader, out);
    if (options.Command == "verify") Verify(options, reader, out);
    if (options.Command == "extract") Extract(options, reader, out);
    if (options.Command == "find") return Find(options, reader, out, err);
    return 0;
  } catch (const Failure& failure) {
    err << "unbale: " << failure.Text << "\n";
  } catch (const MessageText& message) {
    err << "unbale: " << message.Text() << "\n";
  } catch (const BaleFileError& error) {
    err << "unbale: " << error.what() << "\n";
  } catch (const std::exception& error) {
    err << "unbale: " << error.what() << "\n";
  }
  return 1;
}

}  // namespace baler
