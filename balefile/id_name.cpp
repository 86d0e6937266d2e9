#include "id_name.h"

#include <algorithm>
#include <cstring>

#include "ascii_case.h"
#include "compute_id.h"

namespace baler {
namespace {

constexpr bool IsSeparator(char c) { return c == '\\' || c == '/'; }

std::string_view Cut(std::string_view text, std::size_t most) { return text.substr(0, most); }

// Walks the path, cut to `most` characters after its leading spaces, from
// its last character to its first. The "open text" is the front part of the
// path not yet given to a component; positions count from 1, and 0 stands
// for the start of the path.
PathParts SplitPathCut(std::string_view path, std::size_t most) {
  const std::size_t spaces = std::min(path.find_first_not_of(' '), path.size());
  const std::string_view t = path.substr(spaces, most);
  auto at = [&](std::size_t position) { return t[position - 1]; };

  PathParts parts;
  std::size_t openEnd = t.size();  // the open text is t[0, openEnd)
  bool nameTaken = false;
  bool extensionTaken = false;
  std::size_t finish = 0;

  for (std::size_t position = t.size(); position >= 1; --position) {
    const char c = at(position);
    if (c == '.') {
      if (!nameTaken && position == openEnd) {
        // A component of one or two dots is a directory reference.
        std::size_t before = position - 1;
        if (before >= 1 && at(before) == '.') --before;
        if (before == 0 || IsSeparator(at(before)) || (before == 2 && at(before) == ':')) {
          nameTaken = true;
          continue;
        }
      }
      if (!nameTaken && !extensionTaken) {
        parts.Extension = Cut(t.substr(position - 1, openEnd - (position - 1)), kMaxExtension);
        openEnd = position - 1;
        extensionTaken = true;
      }
    } else if (IsSeparator(c)) {
      if (!nameTaken) {
        parts.Name = Cut(t.substr(position, openEnd - position), kMaxName);
        openEnd = position;
        nameTaken = true;
      }
    } else if (c == ':' && position == 2) {
      finish = 2;
      break;
    }
  }

  const std::string_view rest = t.substr(finish, openEnd - finish);
  if (nameTaken) {
    parts.Directory = Cut(rest, kMaxDirectory);
  } else {
    parts.Name = Cut(rest, kMaxName);
  }
  if (finish == 2) parts.Drive = t.substr(0, 2);
  return parts;
}

// `path` as its ID name reads it: cut to 80 characters after its leading
// spaces, or, where the paths are not recorded and a search path stands in
// front (the name as listed starts at `listedAt`), its name as listed cut
// so, the search path left whole.
std::string_view CutForIdName(std::string_view path, std::size_t listedAt, bool recordPaths) {
  const std::size_t from = recordPaths ? 0 : std::min(listedAt, path.size());
  const std::string_view listed = path.substr(from);
  const std::size_t spaces = std::min(listed.find_first_not_of(' '), listed.size());
  return path.substr(0, from + spaces + kMaxSplitPath);
}

}  // namespace

PathParts SplitPath(std::string_view path) { return SplitPathCut(path, kMaxSplitPath); }

bool CutLosesName(std::string_view path) { return CutLosesName(path, 0, true); }

bool CutLosesName(std::string_view path, std::size_t listedAt, bool recordPaths) {
  const std::string_view cut = CutForIdName(path, listedAt, recordPaths);
  if (cut.size() == path.size()) return false;
  const PathParts kept = SplitPathCut(cut, std::string_view::npos);
  const PathParts whole = SplitPathCut(path, std::string_view::npos);
  return kept.Name != whole.Name || kept.Extension != whole.Extension;
}

void IdName::Append(std::string_view piece) {
  const std::size_t room = kMaxIdName - length_;
  const std::size_t count = std::min(room, piece.size());
  if (count > 0) std::memcpy(text_ + length_, piece.data(), count);
  length_ += count;
  text_[length_] = '\0';
}

void IdName::UpperCase() {
  for (std::size_t i = 0; i < length_; ++i) text_[i] = UpperCaseChar(text_[i]);
}

IdName MergePath(std::string_view drive, std::string_view directory, std::string_view name,
                 std::string_view extension) {
  IdName merged;
  if (!drive.empty()) {
    merged.Append(drive[0]);
    merged.Append(':');
  }
  if (!directory.empty()) {
    merged.Append(directory);
    if (!IsSeparator(directory.back())) merged.Append('\\');
  }
  merged.Append(name);
  if (!extension.empty()) {
    if (extension[0] != '.') merged.Append('.');
    merged.Append(extension);
  }
  return merged;
}

namespace {

// The ID name of `filename` (its name as listed from `listedAt`) under
// `rules`, in the case of `filename`.
IdName MakeIdName(std::string_view filename, std::size_t listedAt, const NamingRules& rules) {
  PathParts parts = SplitPathCut(CutForIdName(filename, listedAt, rules.RecordPaths), std::string_view::npos);

  // The substituted extension: its dot and the pair's To.
  char substituted[1 + kMaxExtensionLength] = {'.'};
  if (!parts.Extension.empty()) {
    const std::string_view text = parts.Extension.substr(1);
    for (const ExtensionPair& pair : rules.ExtensionMap) {
      if (!EqualIgnoringCase(text, pair.From)) continue;
      const std::size_t length = std::min(pair.To.size(), kMaxExtensionLength);
      std::copy_n(pair.To.data(), length, substituted + 1);
      parts.Extension = std::string_view(substituted, 1 + length);
      break;
    }
  }

  if (rules.RecordPaths) return MergePath(parts.Drive, parts.Directory, parts.Name, parts.Extension);
  return MergePath({}, {}, parts.Name, parts.Extension);
}

}  // namespace

NameKey KeyOf(std::string_view name, const NamingRules& rules) { return KeyOf(name, 0, rules); }

NameKey KeyOf(std::string_view name, std::size_t listedAt, const NamingRules& rules) {
  NameKey key{MakeIdName(name, listedAt, rules)};
  key.Name.UpperCase();
  return key;
}

}  // namespace baler
