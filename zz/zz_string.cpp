#include "zz_string.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

CzzString::CzzString(const char* text) : std::string(text != nullptr ? text : "") {}

CzzString::CzzString(std::string text) : std::string(std::move(text)) {}

CzzString::~CzzString() = default;

CzzString zzFormat(const char* format, ...) {
  if (format == nullptr) return CzzString();

  // Most texts fit the stack buffer; a longer one is formatted again into a
  // buffer of its exact size, since cutting it would corrupt paths and records.
  char buffer[4096];
  va_list arguments;
  va_start(arguments, format);
  va_list retry;
  va_copy(retry, arguments);
  const int length = std::vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);

  // A negative length is an encoding error: nothing in the buffer is trustworthy.
  CzzString result;
  if (length > 0 && static_cast<size_t>(length) < sizeof buffer) {
    result.assign(buffer, static_cast<size_t>(length));
  } else if (length > 0) {
    result.resize(static_cast<size_t>(length));
    std::vsnprintf(result.data(), result.size() + 1, format, retry);
  }
  va_end(retry);
  return result;
}
