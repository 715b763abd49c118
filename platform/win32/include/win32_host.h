// How the stand-in maps the platform's names onto this host. Used only inside platform/.
#pragma once

#include <string>

namespace win32 {

// The stand-in's root, like a platform installation: $SANDIVO_PREFIX when set, else
// $XDG_DATA_HOME/sandivo (default ~/.local/share/sandivo). Created (0700) on first use.
std::string prefixDir();

// The one path translation every entry point that takes a path goes through:
//   "X:\a\b" or "X:/a/b"  -> <prefix>/drive_x/a/b
//   "\a\b" (rooted)       -> <prefix>/drive_c/a/b
//   "/home/..." (POSIX)   -> unchanged
//   "a\b" (relative)      -> "a/b", relative to the current directory
std::string hostPath(const char *path);

// The reverse for paths below <prefix>/drive_x: "X:\..." ; any other path is returned unchanged.
std::string platformPath(const std::string &hostPath);

}  // namespace win32
