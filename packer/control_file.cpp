#include "packer/control_file.h"

#include <memory>
#include <string>
#include <utility>

#include "packer/control_names.h"
#include "packer/data_class.h"
#include "packer/message_text.h"
#include "packer/run_context.h"

namespace baler {

void ReadControlFile(RunContext& run, const char* name, bool quiet, bool recordPaths,
                     std::unique_ptr<InputFile> opened) {
  run.Settings.Quiet = quiet;
  run.Settings.RecordPaths = recordPaths;
  if (name == nullptr) throw MessageText("No input file specified");

  const std::unique_ptr<InputFile> file = opened ? std::move(opened) : run.Disk.OpenForReading(name, OpenMode::Text);
  if (!file) throw MessageText("Could not open input file");
  if (!quiet) run.Out << "Processing '" << name << "'.\n";

  ControlNames names(*file);
  std::string token;
  while (names.Next(token)) {
    new DataClass(run, token.c_str());  // the registry owns it
  }
}

}  // namespace baler
