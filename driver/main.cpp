#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "dosfs/descriptor_stream.h"
#include "dosfs/host_disk.h"
#include "dosfs/process.h"
#include "driver/driver.h"

int main(int argc, char** argv) {
  baler::MakeStandardDescriptorsValid();
  baler::IgnoreFileSizeSignal();
  const std::vector<std::string> args = baler::ProgramArguments(argc, argv);
  // Standard output as C's stdio has it: by line on a terminal, so that the
  // progress line and the listing show as the run goes. Warnings go out a
  // whole line at a time.
  baler::DescriptorStreamBuffer outBuffer(STDOUT_FILENO, baler::BufferingFor(STDOUT_FILENO));
  baler::DescriptorStreamBuffer errBuffer(STDERR_FILENO, baler::Buffering::Line);
  std::ostream out(&outBuffer);
  std::ostream err(&errBuffer);
  baler::HostDisk disk;
  return baler::RunProgram(args, disk, out, err);
}
