#include <windows.h>

#include <string>

#include "profile.h"

namespace platform {

const char kLineEnd[] = "\r\n";

namespace {

// The profile reader looks for a file name without a full path in the Windows
// folder, so a record under a relative project path is named by its full path.
std::string FullPath(const char* path) {
  const DWORD size = GetFullPathNameA(path, 0, nullptr, nullptr);
  if (size == 0) return path;
  std::string full(size, '\0');
  const DWORD length = GetFullPathNameA(path, size, &full[0], nullptr);
  if (length == 0 || length >= size) return path;
  full.resize(length);
  return full;
}

}  // namespace

ProfileFile ReadProfileInts(const Directory& directory, const std::string& name,
                            const char* section, ProfileKey* keys, std::size_t count) {
  // The system's reader takes a file that it can't read for a missing one, and
  // reads any file whatever its size or content, so the file is read once first
  // to tell those apart and to learn its encoding.
  std::string text;
  ProfileFile read = ReadProfileText(directory, name, &text);
  if (read.state == FileState::kUnreadable) return read;
  const std::string file = FullPath(directory.PathOf(name).c_str());
  for (std::size_t i = 0; i < count; ++i) {
    // The reader's unsigned result holds the value modulo 2^32.
    keys[i].value = static_cast<int>(
        GetPrivateProfileIntA(section, keys[i].name, keys[i].default_value, file.c_str()));
  }
  return read;
}

}  // namespace platform
