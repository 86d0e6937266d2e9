/*
 * Converts names between UTF-8 and UTF-16, calling the API twice each way: first to measure, then
 * to fill a string of that size. Lengths are passed explicitly, so no terminator is counted in the
 * result. Empty input, input too long for an int and a failed measurement all give an empty
 * string, which callers must tell from a name.
 */
#include "dosfs/windows/wide_names.h"

#include <windows.h>

#include <algorithm>
#include <limits>

namespace baler {

std::wstring Utf16(std::string_view text) {
  if (text.empty() || text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return {};
  const int length = static_cast<int>(text.size());
  // MB_ERR_INVALID_CHARS makes bad bytes fail; otherwise they would become U+FFFD and name a
  // different file.
  const int wide = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  if (wide <= 0) return {};
  std::wstring result(static_cast<std::size_t>(wide), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, result.data(), wide);
  return result;
}

std::wstring WideName(std::string_view name) {
  std::wstring result = Utf16(name);
  std::replace(result.begin(), result.end(), L'/', L'\\');
  return result;
}

std::string Utf8(std::wstring_view wide) {
  if (wide.empty() || wide.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return {};
  const int length = static_cast<int>(wide.size());
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string result(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, result.data(), size, nullptr, nullptr);
  return result;
}

}  // namespace baler
