#include <iostream>
#include <string>
#include <vector>

#include "dosfs/host_disk.h"
#include "dosfs/process.h"
#include "unbale/unbale.h"

int main(int argc, char** argv) {
  baler::MakeStandardDescriptorsValid();
  baler::IgnoreFileSizeSignal();
  std::ios::sync_with_stdio(false);
  const std::vector<std::string> args = baler::ProgramArguments(argc, argv);
  baler::HostDisk disk;
  return baler::RunUnbale(args, disk, std::cout, std::cerr);
}
