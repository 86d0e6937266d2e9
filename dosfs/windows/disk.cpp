#include "dosfs/windows/disk.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <new>
#include <utility>
#include <vector>

#include "balefile/format.h"
#include "dosfs/name_walk.h"
#include "dosfs/parallel.h"
#include "dosfs/text_input.h"
#include "dosfs/windows/file.h"
#include "dosfs/windows/listing.h"
#include "dosfs/windows/output_folder.h"
#include "dosfs/windows/temporary_file.h"

namespace baler {
namespace {

// The Win32 path an output named `name` is written by: a device, a \\?\ or
// \\.\ path or a stream (see StartOf) as it stands; any other name as the
// extended-length path of its full path, "." and ".." taken as Win32 takes
// them, so that no component loses a trailing dot or space and the file
// written is the one named, as on POSIX. Empty (errno set) where the
// system cannot tell the folder the name starts from. Throws std::bad_alloc
// only.
std::wstring OutputPath(std::string_view name) {
  const WindowsNameStart start = StartOf(name);
  if (start.AsItStands) return WideName(name);
  WindowsListing where;  // lists nothing: only places the name
  if (!where.Place(start)) return {};
  std::string rest(start.Rest);
  std::replace(rest.begin(), rest.end(), '\\', '/');
  return ExtendedPath(where.Absolute(rest));
}

}  // namespace

std::unique_ptr<InputFile> WindowsDisk::OpenStandardInput(OpenMode mode) {
  const HANDLE process = GetCurrentProcess();
  HANDLE copy = nullptr;
  if (!DuplicateHandle(process, GetStdHandle(STD_INPUT_HANDLE), process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    errno = ErrnoOf(GetLastError());
    return nullptr;
  }
  WindowsHandle handle(copy);
  FileIdentity identity;
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(handle.Get()) == FILE_TYPE_DISK && GetFileInformationByHandle(handle.Get(), &info)) {
    identity = IdentityOf(info);
    inputs_.Add(identity);
  }
  return InMode(std::make_unique<WindowsInputFile>(std::move(handle), -1, identity), mode);
}

std::optional<WindowsDisk::Located> WindowsDisk::Locate(std::string_view name) {
  const WindowsNameStart start = StartOf(name);
  Located located;
  if (start.AsItStands) {
    located.Path = WideName(name);
    return located;
  }
  if (name.empty() || IsDosSeparator(name.back()) || !listing_.Place(start)) return std::nullopt;
  const WalkResult walked = WalkName(listing_, start.Rest, WalkOptions{}, kCaseMatchesShown);
  if (!walked.Found) return std::nullopt;
  const Walked& found = *walked.Found;
  located.Path = ExtendedPath(listing_.Absolute(found.Path));
  located.Regular = found.Entry != nullptr && found.Entry->KnownRegular;
  located.PassedOver = found.PassedOverCount;
  if (!found.PassedOver.empty()) {
    located.CaseMatches.push_back(start.Prefix + found.Path);
    for (const std::string& other : found.PassedOver) located.CaseMatches.push_back(start.Prefix + other);
  }
  return located;
}

std::unique_ptr<InputFile> WindowsDisk::OpenForReading(std::string_view name, OpenMode mode) {
  // Not valid UTF-8 (or empty): no file has the name.
  std::optional<Located> located = Utf16(name).empty() ? std::nullopt : Locate(name);
  if (!located) {
    errno = ENOENT;
    return nullptr;
  }
  const std::wstring& wide = located->Path;
  // Without FILE_FLAG_BACKUP_SEMANTICS a directory does not open.
  const auto open = [&] {
    return CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  WindowsHandle handle(open());
  // A named pipe (\\.\pipe\...) as a control file: where every instance of
  // it is taken, the open waits for its writer to offer the next one.
  while (!handle.Valid() && mode == OpenMode::Text && GetLastError() == ERROR_PIPE_BUSY &&
         WaitNamedPipeW(wide.c_str(), NMPWAIT_WAIT_FOREVER)) {
    handle = WindowsHandle(open());
  }
  if (!handle.Valid()) {
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    const bool directory = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    errno = directory ? EISDIR : ErrnoOf(error);
    return nullptr;
  }
  if (GetFileType(handle.Get()) != FILE_TYPE_DISK) {
    if (mode == OpenMode::Binary) {
      errno = EINVAL;
      return nullptr;
    }
    return InMode(std::make_unique<WindowsInputFile>(std::move(handle), -1), mode);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle.Get(), &info)) {
    errno = ErrnoOf(GetLastError());
    return nullptr;
  }
  const FileIdentity identity = IdentityOf(info);
  inputs_.Add(identity);
  const long long size = static_cast<long long>((uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
  return InMode(std::make_unique<WindowsInputFile>(std::move(handle), size, identity, ModifiedOf(info),
                                                   std::move(located->CaseMatches), located->PassedOver),
                mode);
}

// The sources opened ahead, by the index of their name; all of them are
// opened before the first is taken.
class WindowsDisk::Ahead final : public OpenedAhead {
 public:
  struct Source {
    std::wstring Wide;
    bool Wanted = false;
    bool Opened = false;
    WindowsHandle Handle;  // closed again beyond the first keepOpen names
    long long Size = 0;
    FileIdentity Identity;
    std::vector<std::string> CaseMatches;
    std::size_t PassedOver = 0;
  };

  Ahead(WindowsDisk& disk, std::vector<Source> sources) : disk_(disk), sources_(std::move(sources)) {}

  void Open(std::size_t threads, std::size_t keepOpen) {
    std::vector<std::size_t> wanted;
    for (std::size_t k = 0; k < sources_.size(); ++k) {
      if (sources_[k].Wanted) wanted.push_back(k);
    }
    std::atomic<std::size_t> next{0};
    RunOnThreads(std::min(threads, wanted.size()), [&] {
      for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < wanted.size();) {
        Source& source = sources_[wanted[i]];
        WindowsHandle handle(CreateFileW(source.Wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
        BY_HANDLE_FILE_INFORMATION info{};
        // A failure is left to the open in the name's turn.
        if (!handle.Valid() || GetFileType(handle.Get()) != FILE_TYPE_DISK ||
            !GetFileInformationByHandle(handle.Get(), &info)) {
          continue;
        }
        source.Size = static_cast<long long>((uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
        source.Identity = IdentityOf(info);
        if (wanted[i] < keepOpen) source.Handle = std::move(handle);
        source.Opened = true;
      }
    });
  }

  std::unique_ptr<InputFile> Take(std::size_t k) override {
    if (k >= sources_.size() || !sources_[k].Opened) return nullptr;
    Source& source = sources_[k];
    source.Opened = false;
    disk_.inputs_.Add(source.Identity);
    return std::make_unique<WindowsInputFile>(std::move(source.Handle), source.Size, source.Identity, FileTime{},
                                              std::move(source.CaseMatches), source.PassedOver);
  }

 private:
  WindowsDisk& disk_;
  std::vector<Source> sources_;
};

std::unique_ptr<OpenedAhead> WindowsDisk::OpenAhead(std::span<const std::string> names, std::size_t threads,
                                                    std::size_t keepOpen) {
  std::vector<Ahead::Source> sources(names.size());
  for (std::size_t k = 0; k < names.size(); ++k) {
    try {
      std::optional<Located> located = Locate(names[k]);
      if (!located || !located->Regular) continue;  // opened in its turn
      Ahead::Source& source = sources[k];
      source.Wide = std::move(located->Path);
      source.CaseMatches = std::move(located->CaseMatches);
      source.PassedOver = located->PassedOver;
      source.Wanted = true;
    } catch (const std::bad_alloc&) {
      // Looked up again in its turn.
    }
  }
  auto ahead = std::make_unique<Ahead>(*this, std::move(sources));
  ahead->Open(threads, keepOpen);
  return ahead;
}

std::size_t WindowsDisk::InputsThatMayStayOpen() { return kMaxEntries; }

OpenedOutput WindowsDisk::OpenForWriting(std::string_view name, OutputKind kind) {
  OpenedOutput result;
  // Why it cannot be opened: `error`, or else the system's last error.
  auto failed = [&result](int error) {
    result.Error = error != 0 ? error : ErrnoOf(GetLastError());
    return std::move(result);
  };
  const std::wstring wide = WideName(name);
  if (wide.empty() || wide.back() == L'\\') return failed(wide.empty() ? ENOENT : EISDIR);
  std::wstring target = OutputPath(name);
  if (target.empty()) return failed(errno);
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return failed(EISDIR);
    // The existing file, through a link to the file it points to: looked at
    // without being opened for writing, so an input is never touched.
    WindowsHandle existing(
        CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!existing.Valid()) return failed(0);
    const DWORD type = GetFileType(existing.Get());
    // A pipe (\\.\pipe\NAME), where a device is asked for, is never opened.
    if (kind == OutputKind::FileOrDevice && type != FILE_TYPE_DISK && type != FILE_TYPE_CHAR) return failed(EINVAL);
    if (type != FILE_TYPE_DISK) {
      // A device (NUL, CON): written directly, nothing to replace.
      existing.Close();
      WindowsHandle device(CreateFileW(target.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
      if (!device.Valid()) return failed(0);
      result.Status = OutputStatus::Opened;
      result.File = std::make_unique<WindowsOutputFile>(std::move(device));
      return result;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(existing.Get(), &info)) return failed(0);
    if (inputs_.Contains(IdentityOf(info))) {
      result.Status = OutputStatus::SameAsInput;
      result.Input = IdentityOf(info);
      return result;
    }
    // Replaced under its own spelling and, behind a link, where it lies:
    // the final path where it names this very file (wine's drops a
    // trailing dot or space, naming another file or none), else the name
    // as given with its last component spelled as the folder lists it.
    wchar_t real[4 * MAX_PATH];
    const DWORD length = GetFinalPathNameByHandleW(existing.Get(), real, 4 * MAX_PATH, FILE_NAME_NORMALIZED);
    BY_HANDLE_FILE_INFORMATION there{};
    const WindowsHandle atFinal(length > 0 && length < 4 * MAX_PATH
                                    ? CreateFileW(std::wstring(real, length).c_str(), FILE_READ_ATTRIBUTES, kShareAll,
                                                  nullptr, OPEN_EXISTING, 0, nullptr)
                                    : INVALID_HANDLE_VALUE);
    if (atFinal.Valid() && GetFileInformationByHandle(atFinal.Get(), &there) && IdentityOf(there) == IdentityOf(info)) {
      target.assign(real, length);
    } else {
      WIN32_FIND_DATAW found{};
      const WindowsFindHandle find(FindFirstFileW(target.c_str(), &found));
      if (find.Valid()) target.replace(target.find_last_of(L'\\') + 1, std::wstring::npos, found.cFileName);
    }
  }
  std::unique_ptr<OutputFile> file = CreateAtomicOutput(PlaceOfReplacement(target), true);
  if (!file) return failed(errno);
  result.Status = OutputStatus::Opened;
  result.File = std::move(file);
  return result;
}

std::unique_ptr<OutputFolder> WindowsDisk::OpenOutputFolder(std::string_view name) {
  if (WideName(name).empty()) {
    errno = ENOENT;
    return nullptr;
  }
  const std::wstring wide = OutputPath(name);
  if (wide.empty()) return nullptr;
  // A folder that is missing is made with the first file written (see
  // WindowsOutputFolder), so that a run refused after its checks makes none.
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ? !Missing(GetLastError()) : !IsFolder(attributes)) {
    errno = attributes == INVALID_FILE_ATTRIBUTES ? ErrnoOf(GetLastError()) : ENOTDIR;
    return nullptr;
  }
  std::wstring folder = wide;
  if (folder.rfind(L"\\\\?\\", 0) != 0) {
    wchar_t full[4 * MAX_PATH];
    const DWORD length = GetFullPathNameW(wide.c_str(), 4 * MAX_PATH, full, nullptr);
    if (length == 0 || length >= 4 * MAX_PATH) {
      errno = ENAMETOOLONG;
      return nullptr;
    }
    folder.assign(full, length);
  }
  while (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
  if (folder.back() == L'\\') folder.pop_back();  // a drive's root: "C:" and "\\" rejoin them
  return std::make_unique<WindowsOutputFolder>(std::move(folder), inputs_);
}

bool WindowsDisk::NameBefore(std::string_view a, std::string_view b) const {
  const std::wstring left = Utf16(a);
  const std::wstring right = Utf16(b);
  return CompareStringOrdinal(left.data(), static_cast<int>(left.size()), right.data(), static_cast<int>(right.size()),
                              TRUE) == CSTR_LESS_THAN;
}

}  // namespace baler
