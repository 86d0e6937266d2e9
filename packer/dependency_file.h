// The dependency file of a run (baler --depfile=FILE): one Make rule whose
// target is the bale file and whose prerequisites are the control file and
// every source as found, so that Make and Ninja run baler again exactly when
// one of them changes.
#ifndef BALER_PACKER_DEPENDENCY_FILE_H
#define BALER_PACKER_DEPENDENCY_FILE_H

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dosfs/disk_interface.h"

namespace baler {

struct RunContext;

// `path` as a word of a Make rule, as Make and Ninja read it back: a space
// or tab gets a backslash (and the backslashes before it are doubled), "$"
// becomes "$$" and "#" becomes "\#". Never fails.
std::string MakeEscaped(std::string_view path);

// The rule: "target: \" and one prerequisite a line, each line but the last
// continued with a backslash, every path made absolute (AbsoluteHostPath)
// and escaped.
std::string DependencyRule(std::string_view target, const std::vector<std::string>& prerequisites);

// The dependency file of a run, made with its bale file so that a run that
// fails leaves both as they were: opened (as the bale file is, under a
// temporary name) and written once the bale file is open, before its first
// byte and while the run still knows its inputs, and put in place right
// after it.
class DependencyFile {
 public:
  // The rule for the bale file `target` (as named on the command line), to
  // be written to the DOS-style name `name`: the control file (`control`,
  // as found, none where empty, as for standard input; `controlIdentity`
  // as its open learned it) first, then the run's FoundPaths.
  DependencyFile(std::string name, std::string target, std::string control, FileIdentity controlIdentity)
      : name_(std::move(name)),
        target_(std::move(target)),
        control_(std::move(control)),
        controlIdentity_(controlIdentity) {}

  // Opens the file beside the bale file's output `bale` and writes the
  // whole rule under its temporary name; nothing is opened where the name
  // is the control file, a source or the bale file (by identity: under any
  // name, case or link), or a named pipe or socket. Notes it, as the bale
  // file's, where it is written in place. Throws MessageText ("Unable to
  // write dependency file '<name>'", its note the reason: which input it
  // is, or the system's), leaving no file.
  void Open(RunContext& run, const OutputFile& bale);
  // Puts the file in place. Throws MessageText as Open does (the file then
  // stays as it was).
  void Commit();

 private:
  [[noreturn]] void Fail(std::string note) const;

  std::string name_;
  std::string target_;
  std::string control_;
  FileIdentity controlIdentity_;
  std::unique_ptr<OutputFile> file_;
};

}  // namespace baler

#endif  // BALER_PACKER_DEPENDENCY_FILE_H
