// The stand-in's kernel objects (files, file mappings, processes) behind HANDLE values.
// Internal to platform/win32.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

namespace win32 {

struct KernelObject {
  virtual ~KernelObject() = default;
};

// Registers an object and gives out a new handle value for it (never reused, never null and
// never INVALID_HANDLE_VALUE).
HANDLE addObject(std::shared_ptr<KernelObject> object);

// The object behind a handle when it is of type T; else null with ERROR_INVALID_HANDLE as
// last error. The shared pointer keeps it alive even when another thread closes the handle.
std::shared_ptr<KernelObject> findObject(HANDLE handle);

template <class T>
std::shared_ptr<T> objectAs(HANDLE handle) {
  std::shared_ptr<T> object = std::dynamic_pointer_cast<T>(findObject(handle));
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

// A file descriptor owned by one object; closed with it. `path` is the host path it was opened
// by (the failure-injection seam's filter); `folder` marks a folder opened to be flushed.
struct FileObject : KernelObject {
  explicit FileObject(int f, std::string p = std::string(), bool d = false)
      : fd(f), path(std::move(p)), folder(d) {}
  ~FileObject() override;
  // Closes the descriptor now and reports the system's close: FALSE with the last error set.
  BOOL close();
  int fd;
  std::string path;
  bool folder;
};

}  // namespace win32
