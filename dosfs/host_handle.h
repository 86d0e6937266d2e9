// The one owner of a host handle, for every host: a POSIX descriptor
// (FileDescriptor, dosfs/posix/handle.h) or a Win32 handle (WindowsHandle,
// dosfs/windows/handle.h). The host's traits say what the handle is, which
// value holds nothing and how it is closed.
#ifndef BALER_DOSFS_HOST_HANDLE_H
#define BALER_DOSFS_HOST_HANDLE_H

namespace baler {

// `Traits` gives `Type`, `static Type Invalid()` and `static bool
// Close(Type)` (false, with the host's error set, when the close fails).
template <class Traits>
class HostHandle {
 public:
  using Type = typename Traits::Type;

  HostHandle() = default;
  // Takes `handle` (may be Invalid(): holds nothing).
  explicit HostHandle(Type handle) : handle_(handle) {}
  // Closes the handle it holds, if any; a failure of that close is lost,
  // so a file whose close matters is closed with Close().
  ~HostHandle() {
    if (Valid()) Traits::Close(handle_);
  }
  HostHandle(HostHandle&& other) noexcept : handle_(other.Release()) {}
  HostHandle& operator=(HostHandle&& other) noexcept {
    if (this != &other) {
      if (Valid()) Traits::Close(handle_);
      handle_ = other.Release();
    }
    return *this;
  }
  HostHandle(const HostHandle&) = delete;
  HostHandle& operator=(const HostHandle&) = delete;

  Type Get() const { return handle_; }
  bool Valid() const { return handle_ != Traits::Invalid(); }
  // Gives the handle up without closing it; Invalid() when none was held.
  Type Release() {
    const Type handle = handle_;
    handle_ = Traits::Invalid();
    return handle;
  }
  // Closes the handle; false (the host's error set) when the close reports
  // a failure. Holds nothing afterwards.
  bool Close() {
    const Type handle = Release();
    return handle == Traits::Invalid() || Traits::Close(handle);
  }

 private:
  Type handle_ = Traits::Invalid();
};

}  // namespace baler

#endif  // BALER_DOSFS_HOST_HANDLE_H
