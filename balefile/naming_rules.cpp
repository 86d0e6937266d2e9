/*
 * Brings both halves of an extension pair to one form, dropping a single leading dot before
 * upper-casing: "..bmp" becomes ".BMP".
 */
#include "naming_rules.h"

#include "ascii_case.h"

namespace baler {
namespace {

std::string StoredExtension(std::string_view text) {
  if (!text.empty() && text[0] == '.') text.remove_prefix(1);
  return UpperCased(text);
}

}  // namespace

ExtensionPair MakeExtensionPair(std::string_view from, std::string_view to) {
  return ExtensionPair{StoredExtension(from), StoredExtension(to)};
}

}  // namespace baler
