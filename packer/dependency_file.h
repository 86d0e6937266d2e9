// The dependency file of a run (baler --depfile=FILE): one Make rule whose
// target is the bale file and whose prerequisites are the control file and
// every source as found, so that Make and Ninja run baler again exactly when
// one of them changes.
#ifndef BALER_PACKER_DEPENDENCY_FILE_H
#define BALER_PACKER_DEPENDENCY_FILE_H

#include <string>
#include <string_view>
#include <vector>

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

// Writes the rule for the bale file `target` (as named on the command line)
// to the DOS-style name `name` through the disk, under a temporary name
// that takes the name's place only when the whole rule is written: the
// control file (`control`, where found; none where empty, as for standard
// input) first, then run.FoundPaths. Throws
// MessageText ("Unable to write dependency file '<name>'") when it cannot,
// leaving no file.
void WriteDependencyFile(RunContext& run, const std::string& name, std::string_view target, std::string control);

}  // namespace baler

#endif  // BALER_PACKER_DEPENDENCY_FILE_H
