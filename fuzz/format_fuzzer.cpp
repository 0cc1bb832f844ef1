// Fuzzes zzFormat with the formats that make the system's messages and files
// and arbitrary string arguments: the input, split at its first NUL byte, gives
// two. Whatever the bytes and however long the result, it must be the format's
// text with the arguments copied in whole, never cut, '%' signs untouched.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "zz/zz_string.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  const char* first = input.TakeCString();
  const char* second = input.TakeCString();
  const std::string a(first);
  const std::string b(second);

  Require(zzFormat("%s", first) == a);
  Require(zzFormat("Couldn't open file %s (%s)", first, second) ==
          "Couldn't open file " + a + " (" + b + ")");
  Require(zzFormat("Couldn't open file %s/kestrova.h", first) ==
          "Couldn't open file " + a + "/kestrova.h");
  Require(zzFormat("Argument %c%s is missing", '-', first) == "Argument -" + a + " is missing");
  Require(zzFormat("Build number overflow in %s", first) == "Build number overflow in " + a);
  Require(zzFormat("[%s]\nfile_major=%d\nfile_build=%d\n", first, INT32_MIN, INT32_MAX) ==
          "[" + a + "]\nfile_major=-2147483648\nfile_build=2147483647\n");
  // Four copies take a result past the stack buffer from a short input.
  Require(zzFormat("%s%s%s%s", first, second, first, second) == a + b + a + b);
  return 0;
}
