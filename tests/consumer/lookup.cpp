// lookup BALEFILE NAME [FROM TO]: prints the entry's bytes, or the error.
#include <exception>
#include <iostream>

#include "assets.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) return 2;
  try {
    std::cout << LoadAsset(argv[1], argv[2], argc == 5 ? argv[3] : "", argc == 5 ? argv[4] : "") << "\n";
  } catch (const std::exception& error) {
    std::cout << error.what() << "\n";
    return 1;
  }
  return 0;
}
