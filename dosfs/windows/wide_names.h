// The name conversions of the Windows build: every name is UTF-8 inside the
// programs and UTF-16 at the Win32 API.
#ifndef BALER_DOSFS_WINDOWS_WIDE_NAMES_H
#define BALER_DOSFS_WINDOWS_WIDE_NAMES_H

#include <string>
#include <string_view>

namespace baler {

// `text` (UTF-8) in UTF-16; empty when `text` is empty or not valid UTF-8.
// Throws std::bad_alloc only.
std::wstring Utf16(std::string_view text);

// `name` as Utf16 gives it, with every "/" turned into "\" as the disk reads
// names. Throws std::bad_alloc only.
std::wstring WideName(std::string_view name);

// `wide` (UTF-16) in UTF-8; an unpaired surrogate becomes U+FFFD. Throws
// std::bad_alloc only.
std::string Utf8(std::wstring_view wide);

}  // namespace baler

#endif  // BALER_DOSFS_WINDOWS_WIDE_NAMES_H
