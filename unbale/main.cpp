#include <iostream>
#include <string>
#include <vector>

#include "dosfs/host_disk.h"
#include "dosfs/standard_streams.h"
#include "unbale/unbale.h"

int main(int argc, char** argv) {
  baler::MakeStandardDescriptorsValid();
  std::ios::sync_with_stdio(false);
  const std::vector<std::string> args(argv, argv + argc);
  baler::HostDisk disk;
  return baler::RunUnbale(args, disk, std::cout, std::cerr);
}
