// Case rules of DOS names: only the 26 letters a to z have a case. Bytes from
// 0x80 up, digits and punctuation pass through unchanged.
#ifndef BALER_BALEFILE_ASCII_CASE_H
#define BALER_BALEFILE_ASCII_CASE_H

#include <string>
#include <string_view>

namespace baler {

constexpr char UpperCaseChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

inline void UpperCaseInPlace(std::string& text) {
  for (char& c : text) c = UpperCaseChar(c);
}

inline std::string UpperCased(std::string_view text) {
  std::string result(text);
  UpperCaseInPlace(result);
  return result;
}

// Same length and the same bytes once a to z are read as A to Z.
constexpr bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperCaseChar(a[i]) != UpperCaseChar(b[i])) return false;
  }
  return true;
}

}  // namespace baler

#endif  // BALER_BALEFILE_ASCII_CASE_H
