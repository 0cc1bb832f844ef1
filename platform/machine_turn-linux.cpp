#include "machine_turn-linux.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "network_file_system-linux.h"
#include "system_error.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// How lately another machine must have held the lock for a turn to end with
// a moment for it.
constexpr std::chrono::seconds kOtherMachineLately(1);

// The moment: long enough for a machine that asks again and again to ask once.
constexpr std::chrono::milliseconds kMomentForOtherMachine = 2 * kLongestRetryWait;

// How often a turn is taken again where its file was removed meanwhile.
const int kNamingRounds = 100;

// When another machine last held the lock, as noted in the turn's file: the
// steady clock is the same for every process of the machine.
using Noted = std::int64_t;

// Says once in a run, on stderr, that it goes without a queue, and why.
void SayNoQueue(const std::string& why) {
  static bool said = false;
  if (said) return;
  said = true;
  std::fprintf(stderr, "kestrova: this run goes without the machine queue: %s\n", why.c_str());
}

// Whether path is a folder of the user's own, not a link, that no one else
// may change, on this machine's own disk; *why says otherwise.
bool IsOwnLocalFolder(const std::string& path, std::string* why) {
  const UniqueFd folder(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat status;
  if (!folder.IsOpen() || fstat(folder.Get(), &status) != 0) {
    const SystemError failure = SystemError::Last();
    *why = path + ": " + failure.Describe();
    return false;
  }
  if (status.st_uid != geteuid() || (status.st_mode & 022) != 0) {
    *why = path + " is not the user's own, or others may change it";
    return false;
  }
  if (FileSystemOf(folder.Get()) != FileSystem::kLocal) {
    *why = path + " is on a file system that other machines share";
    return false;
  }
  return true;
}

// Makes the folder at path for the user alone, where it is missing; *why says
// why it couldn't be made, with the failure taken at mkdir.
bool MakeFolder(const std::string& path, std::string* why) {
  if (mkdir(path.c_str(), 0700) == 0) return true;
  const SystemError failure = SystemError::Last();
  if (failure.Is(EEXIST)) return true;
  *why = path + ": " + failure.Describe();
  return false;
}

}  // namespace

std::string ChooseQueueFolder(const char* runtime, const std::string& home, std::string* why) {
  std::string runtimeWhy = "XDG_RUNTIME_DIR is not set";
  if (runtime != nullptr && runtime[0] == '/' && IsOwnLocalFolder(runtime, &runtimeWhy)) {
    return std::string(runtime) + "/kestrova";
  }
  const std::string cache = home + "/.cache";
  std::string homeWhy;
  if (!home.empty() && home.front() == '/' && IsOwnLocalFolder(home, &homeWhy) &&
      MakeFolder(cache, &homeWhy) && IsOwnLocalFolder(cache, &homeWhy)) {
    return cache + "/kestrova";
  }
  *why = runtimeWhy + ", and " + (home.empty() ? "there is no home folder" : homeWhy);
  return "";
}

std::string MachineQueueFolder() {
  // HOME may name another user's home, as under sudo: such a home is refused
  // as not the user's own.
  const char* home = std::getenv("HOME");
  std::string why;
  std::string folder =
      ChooseQueueFolder(std::getenv("XDG_RUNTIME_DIR"), home != nullptr ? home : "", &why);
  if (folder.empty()) SayNoQueue(why);
  return folder;
}

UniqueFd WaitForTurn(const std::string& folder, dev_t device, ino_t inode) {
  if (folder.empty()) return UniqueFd();
  std::string why;
  if (!MakeFolder(folder, &why) || !IsOwnLocalFolder(folder, &why)) {
    SayNoQueue(why);
    return UniqueFd();
  }
  const UniqueFd queues(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat status;
  if (!queues.IsOpen() || fstat(queues.Get(), &status) != 0 || status.st_uid != geteuid() ||
      (status.st_mode & 077) != 0) {
    SayNoQueue(folder + " is open to other users");
    return UniqueFd();
  }
  const std::string name = std::to_string(device) + "-" + std::to_string(inode);
  // A queue's file that was removed meanwhile, as a clean-up of old files may
  // remove it, keeps no later run out: the turn is taken again at the file
  // that its name now leads to.
  for (int round = 0; round < kNamingRounds; ++round) {
    UniqueFd turn(
        openat(queues.Get(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!turn.IsOpen() || !Flock(turn.Get(), LOCK_EX)) return UniqueFd();
    struct stat held;
    struct stat named;
    if (fstat(turn.Get(), &held) == 0 &&
        fstatat(queues.Get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      return turn;
    }
  }
  return UniqueFd();
}

void NoteOtherMachine(int turn) {
  const int error = errno;
  const Noted now = Clock::now().time_since_epoch().count();
  [[maybe_unused]] const ssize_t written = pwrite(turn, &now, sizeof now, 0);
  errno = error;
}

void EndTurn(UniqueFd turn) {
  Noted noted = 0;
  if (!turn.IsOpen() || pread(turn.Get(), &noted, sizeof noted, 0) != sizeof noted) return;
  const Clock::time_point seen{Clock::duration(noted)};
  if (Clock::now() - seen < kOtherMachineLately) {
    std::this_thread::sleep_for(kMomentForOtherMachine);
  }
}

}  // namespace platform
