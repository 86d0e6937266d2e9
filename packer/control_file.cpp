#include "packer/control_file.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "balefile/ascii_case.h"
#include "balefile/format.h"
#include "balefile/id_name.h"

#include "packer/control_names.h"
#include "packer/data_class.h"
#include "packer/message_text.h"
#include "packer/run_context.h"
#include "packer/sources_ahead.h"

namespace baler {

void ReadControlFile(RunContext& run, const char* name, bool quiet, bool recordPaths,
                     std::unique_ptr<InputFile> opened) {
  run.Settings.Quiet = quiet;
  run.Settings.RecordPaths = recordPaths;
  if (name == nullptr) throw MessageText(MessageKind::Argument, "No input file specified");

  OpenedInput input{std::move(opened)};
  if (!input.File) input = run.Disk.OpenForReading(name, OpenMode::Text);
  const std::unique_ptr<InputFile> file = std::move(input.File);
  if (!file) {
    throw MessageText(MessageKind::Open, "Could not open input file", OpenFailure(name, input.Error), input.Error);
  }
  if (!quiet) run.Out << "Processing '" << name << "'.\n";

  // Every name is read first, so that their sources can be opened ahead,
  // together; the entries are then made one after the other in the list's
  // order, and a read that failed counts where it stood, after them.
  std::vector<std::string> listed;
  std::optional<MessageText> unread;
  try {
    ControlNames names(*file, run.Settings.NulSeparated);
    for (std::string token; names.Next(token);) {
      if (names.TooLong()) {
        // Never looked for: the rest of the control file is not read.
        throw MessageText(MessageKind::Open,
                          "Could not find source file '" + UpperCased(token.substr(0, kMaxSplitPath)) + "'",
                          "a name of more than " + std::to_string(kMaxListedName) + " bytes");
      }
      if (names.HeldNul()) run.Warn.NulByte(token, names.Unread());
      listed.push_back(std::move(token));
    }
  } catch (const MessageText& failure) {
    unread = failure;
  }
  // The names stay as listed for the messages; they are opened upper-cased
  // (the workers upper-case each where they use it).
  // Beyond the most entries a bale file holds, no name is ever opened.
  const std::size_t reached = std::min(listed.size(), static_cast<std::size_t>(kMaxEntries) + 1);
  run.Sources.Reserve(std::min(reached, static_cast<std::size_t>(kMaxEntries)));
  std::unique_ptr<OpenedAhead> ahead;
  if (run.Tune.MeasuringThreads > 0 && listed.size() > 1) {
    ahead = OpenAhead(run.Disk, std::span<const std::string>(listed).first(reached), run.Tune.MeasuringThreads,
                      run.Sources.MayKeepOpen(), run.AheadOrder, run.Tune);
  }
  for (std::size_t k = 0; k < listed.size(); ++k) {
    try {
      new DataClass(run, listed[k], ahead.get(), k);  // the registry owns it
    } catch (const MessageText& failure) {
      if (!run.EntryFailed) throw;
      run.EntryFailed(failure);
    }
  }
  if (unread) throw *unread;
}

}  // namespace baler
