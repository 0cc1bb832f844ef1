/*
 * Reads a profile's file whole, at most kLargestProfile bytes, and decodes its text, reporting
 * state, encoding and problem.
 */
#include "profile.h"

#include <utility>

namespace platform {

ProfileFile ReadProfileText(const Directory& directory, const std::string& name,
                            std::string* text) {
  std::string bytes;
  const FileState state = ReadWholeFile(directory, name, &bytes, kLargestProfile);
  if (state == FileState::kUnreadable) return {state, TextEncoding::kUtf8, ""};
  ProfileText decoded = DecodeProfileText(std::move(bytes));
  // A decoding problem makes a read file kUnreadable; *text stays untouched.
  if (!decoded.problem.empty()) return {FileState::kUnreadable, decoded.encoding, decoded.problem};
  *text = std::move(decoded.text);
  return {state, decoded.encoding, ""};
}

}  // namespace platform
