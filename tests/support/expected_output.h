// What the packer prints that tests expect word for word, written down once
// for all tests and independently of the program's own copy.
#ifndef BALER_TESTS_SUPPORT_EXPECTED_OUTPUT_H
#define BALER_TESTS_SUPPORT_EXPECTED_OUTPUT_H

namespace baler::testing {

inline constexpr const char* kExpectedBanner = "BALER bale file packer\n";

inline constexpr const char* kExpectedUsage =
    "\n"
    "USAGE:  BALER <controlfile> <datafile>\n"
    "\n"
    "  <controlfile>        : list of filenames to pack\n"
    "  <datafile>           : output data filename\n"
    "  Options\n"
    "    -q               : quiet operation\n"
    "    -i<path>         : alternate to find files\n"
    "    -e<ext1>=<ext2>  : changes file extensions from <ext1> to <ext2>\n"
    "    -s               : record paths in ID\n";

}  // namespace baler::testing

#endif  // BALER_TESTS_SUPPORT_EXPECTED_OUTPUT_H
