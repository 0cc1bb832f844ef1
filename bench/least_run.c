/* The least work that a run of kestrova must do, as a yardstick for its cost:
   take the project's lock, read the record, write and sync the new record and
   rename it in, sync the directory, write and rename the header. It keeps no
   numbers: it writes back a fixed text. Usage: least_run <project directory> */

#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

static const char kRecord[] =
    "[Bench]\nfile_major=1\nfile_minor=0\nfile_revision=0\nfile_build=1\n"
    "product_major=1\nproduct_minor=0\nproduct_revision=0\nproduct_build=1\n";

static int Replace(int directory, const char* name, const char* text, int durable) {
  const int fd = openat(directory, ".least.tmp", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  const size_t size = strlen(text);
  if (write(fd, text, size) != (ssize_t)size || (durable && fsync(fd) != 0)) return -1;
  if (close(fd) != 0 || renameat(directory, ".least.tmp", directory, name) != 0) return -1;
  return durable ? fsync(directory) : 0;
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const int directory = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int lock = openat(directory, "kestrova.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (directory < 0 || lock < 0 || flock(lock, LOCK_EX) != 0) return 1;
  char buffer[4096];
  const int record = openat(directory, "Bench.kestrova", O_RDONLY | O_CLOEXEC);
  if (record >= 0) {
    while (read(record, buffer, sizeof buffer) > 0) {
    }
    close(record);
  }
  if (Replace(directory, "Bench.kestrova", kRecord, 1) != 0) return 1;
  if (Replace(directory, "kestrova.h", "#define F_VER_BUILD\t\t1\n", 0) != 0) return 1;
  printf("Bench\n1.00.0000.0001\n1.00.0000.0001\n%s/kestrova.h\n", argv[1]);
  return 0;
}
