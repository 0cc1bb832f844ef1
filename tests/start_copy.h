// Starts another process of a test program that shares its standard output
// and error, and doesn't wait for it: as a program that leaves a process of
// its own behind, still holding the output that its caller reads.

#ifndef KESTROVA_TESTS_START_COPY_H_
#define KESTROVA_TESTS_START_COPY_H_

// Starts the program of that name, found on the PATH, with the one argument;
// false where it couldn't be started.
bool StartCopy(const char* program, const char* argument);

#endif  // KESTROVA_TESTS_START_COPY_H_
