#include <iostream>
#include <string>
#include <vector>

#include "unbale/unbale.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  const std::vector<std::string> args(argv, argv + argc);
  return baler::RunUnbale(args, std::cout, std::cerr);
}
