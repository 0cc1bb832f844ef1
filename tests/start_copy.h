// Starts another process of a test program that shares its standard output
// and error, and doesn't wait for it: as a program that leaves a process of
// its own behind, still holding the output that its caller reads.

#ifndef KESTROVA_TESTS_START_COPY_H_
#define KESTROVA_TESTS_START_COPY_H_

// Starts a copy of this process that runs copy() and ends with what it
// returns, in a session of its own where ownSession says so; on Windows, which
// copies no process, the program of that name, found on the PATH, with the one
// argument, whose main runs copy(). POSIX copies by fork alone, as a program
// may be kept from starting others. False where it couldn't be started.
bool StartCopy(const char* program, const char* argument, int (*copy)(), bool ownSession);

#endif  // KESTROVA_TESTS_START_COPY_H_
