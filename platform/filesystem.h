// The file operations that make a rewrite safe: a temporary file beside its
// target that replaces the target in one step, so that a reader sees either the
// old or the new content, whatever happens to the writer.

#ifndef KESTROVA_PLATFORM_FILESYSTEM_H_
#define KESTROVA_PLATFORM_FILESYSTEM_H_

#include <cstdio>
#include <string>

namespace platform {

// Joins a directory and a file name.
extern const char kPathSeparator[];

bool PathExists(const char* path);

// Opens a new temporary file beside target, with target's permissions when it
// exists, and stores its path. Null when target exists but may not be written
// (read-only, a directory) or the temporary file can't be created.
std::FILE* OpenReplacement(const char* target, const char* mode, std::string* temporaryPath);

// Puts the file at source in place of target in one step.
bool ReplaceFile(const char* source, const char* target);

void RemoveFile(const char* path);

}  // namespace platform

#endif  // KESTROVA_PLATFORM_FILESYSTEM_H_
