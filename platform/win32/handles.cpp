#include "handles.h"

#include <injected_failure.h>
#include <win32_host.h>

#include <unistd.h>

#include <cerrno>

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace win32 {

namespace {

std::mutex g_mutex;
std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> g_objects;
uintptr_t g_next = 0x1000;

}  // namespace

FileObject::~FileObject() {
  if (fd >= 0) ::close(fd);
}

BOOL FileObject::close() {
  const int descriptor = fd;
  fd = -1;
  if (failedByTest("CloseHandle", path.c_str())) {
    ::close(descriptor);
    return FALSE;
  }
  // The descriptor is gone after close() whatever it reports; EINTR loses nothing written.
  if (::close(descriptor) != 0 && errno != EINTR) {
    setLastErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}

HANDLE addObject(std::shared_ptr<KernelObject> object) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const uintptr_t value = g_next;
  g_next += 4;
  g_objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> findObject(HANDLE handle) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_objects.find(reinterpret_cast<uintptr_t>(handle));
  return it == g_objects.end() ? nullptr : it->second;
}

}  // namespace win32

BOOL CloseHandle(HANDLE hObject) {
  std::shared_ptr<win32::KernelObject> object;
  {
    std::lock_guard<std::mutex> lock(win32::g_mutex);
    auto it = win32::g_objects.find(reinterpret_cast<uintptr_t>(hObject));
    if (it == win32::g_objects.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    object = std::move(it->second);
    win32::g_objects.erase(it);
  }
  // A file is closed here, so that its close can be reported, unless another thread is still
  // inside a call on it: then the object goes when that call lets it go.
  if (object.use_count() == 1) {
    if (auto *file = dynamic_cast<win32::FileObject *>(object.get())) return file->close();
  }
  return TRUE;
}
