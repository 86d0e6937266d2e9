// Whether this build runs under AddressSanitizer or ThreadSanitizer, whose
// runtime takes stack, address space and threads of its own.
#ifndef BALER_DOSFS_SANITIZED_H
#define BALER_DOSFS_SANITIZED_H

namespace baler {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

}  // namespace baler

#endif  // BALER_DOSFS_SANITIZED_H
