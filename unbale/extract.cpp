#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "dosfs/chunked_copy.h"
#include "dosfs/file_descriptor.h"
#include "packer/listing.h"
#include "unbale/command.h"

namespace baler {
namespace {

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
    bare =
        HexId(entry.ID) + (taken.count(HexId(entry.ID) + ".bin") != 0 ? "-" + std::to_string(position) : "") + ".bin";
  }
  taken.insert(bare);
  return bare;
}

}  // namespace

int ExtractEntries(const Context& context) {
  const Options& options = context.Given;
  std::error_code error;
  std::filesystem::create_directories(options.Directory, error);
  const FileDescriptor folder(open(options.Directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.Valid()) throw UnbaleError("cannot open folder " + options.Directory + ": " + std::strerror(errno));

  const std::map<int32_t, std::string> names = IdNamesOf(options, context.Disk);
  std::set<std::string> taken;
  std::vector<char> buffer(kChunk);
  int position = 0;
  for (const BaleIndexEntry& entry : DataOrder(context.Bale)) {
    const std::string name = OutputName(names, entry, taken, position++);
    const std::string path = options.Directory + "/" + name;
    // Never through a link, and never over a file unless asked to.
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (options.Force ? O_TRUNC : O_EXCL);
    FileDescriptor file(openat(folder.Get(), name.c_str(), flags, 0666));
    if (!file.Valid()) {
      if (errno == EEXIST) throw UnbaleError(path + " exists (-f overwrites it)");
      throw UnbaleError("cannot create " + path + ": " + std::strerror(errno));
    }
    CopyInChunks(entry.Size, kChunk, [&](int64_t at, std::size_t piece) {
      context.Bale.ReadPart(entry, static_cast<int32_t>(at), buffer.data(), piece);
      if (!WriteAll(file.Get(), buffer.data(), piece))
        throw UnbaleError("cannot write " + path + ": " + std::strerror(errno));
      return piece;
    });
    if (!file.Close()) throw UnbaleError("cannot write " + path + ": " + std::strerror(errno));
    PrintListingRow(context.Out, entry.Size, entry.ID, name);
  }
  return 0;
}

}  // namespace baler
