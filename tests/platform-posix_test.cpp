// What only POSIX shows of the layer over the operating system: permission
// bits and owners, symbolic links, special files and a device that fails
// every write, a lock that cannot be taken, and child processes run through
// the shell.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "expect_raise.h"
#include "platform/atomic_file.h"
#include "platform/child_process.h"
#include "platform/directory_lock.h"
#include "platform/file_link.h"
#include "platform/machine_turn-linux.h"
#include "platform/network_file_system-linux.h"
#include "test_directory.h"
#include "zz/zz_file.h"

namespace {

class PosixFileTest : public testing::Test {
 protected:
  void Replace(const char* name, const std::string& text) {
    CzzFile file(opened_, name);
    file.OpenReplacement("wt", ".tmp");
    file.Write(text.data(), text.size());
    file.Commit();
  }

  struct stat Status(const std::string& name) {
    struct stat status;
    EXPECT_EQ(lstat(directory_.Path(name).c_str(), &status), 0) << name;
    return status;
  }

  TestDirectory directory_;
  const platform::Directory opened_{directory_.Root()};
};

TEST_F(PosixFileTest, AReplacementKeepsThePermissionsAndTheOwner) {
  TestDirectory::Write(directory_.Path("record"), "old");
  chmod(directory_.Path("record").c_str(), 0640);
  const passwd* nobody = getpwnam("nobody");
  const bool root = geteuid() == 0 && nobody != nullptr;
  if (root) {
    ASSERT_EQ(chown(directory_.Path("record").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  }
  Replace("record", "new");
  const struct stat status = Status("record");
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  if (!root) GTEST_SKIP() << "only root can give a file to another owner";
  EXPECT_EQ(status.st_uid, nobody->pw_uid);
  EXPECT_EQ(status.st_gid, nobody->pw_gid);
}

TEST_F(PosixFileTest, ANewFileAndTheLockFileBelongToTheDirectorysOwner) {
  const passwd* nobody = getpwnam("nobody");
  if (geteuid() != 0 || nobody == nullptr) GTEST_SKIP() << "needs root and the user nobody";
  ASSERT_EQ(chown(directory_.Root().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  Replace("record", "new");
  { const platform::DirectoryLock lock({&opened_}); }
  for (const char* name : {"record", "kestrova.lock"}) {
    EXPECT_EQ(Status(name).st_uid, nobody->pw_uid) << name;
    EXPECT_EQ(Status(name).st_gid, nobody->pw_gid) << name;
  }
}

// What opening a replacement of name raises: its code, unit and message, or "nothing".
std::string ReplacementFailure(const platform::Directory& directory, const char* name) {
  CzzFile file(directory, name);
  try {
    file.OpenReplacement("wt", ".tmp");
  } catch (const CzzException& error) {
    return std::to_string(error.GetCode()) + " " + error.GetUnit().c_str() + ": " +
           error.GetMessage().c_str();
  }
  return "nothing";
}

// A file without write permission bits is refused to every user, root too,
// which the permissions alone would let write it.
TEST_F(PosixFileTest, AReplacementIsRefusedForAReadOnlyFile) {
  const std::string readOnly = directory_.Path("read-only");
  TestDirectory::Write(readOnly, "kept");
  chmod(readOnly.c_str(), 0444);
  EXPECT_EQ(ReplacementFailure(opened_, "read-only"),
            "2053 zz_file: Couldn't open file " + readOnly + " (wt)");
  EXPECT_EQ(TestDirectory::Read(readOnly), "kept");
  EXPECT_EQ(directory_.List(), "read-only ");
}

// Each link named "record" leads to the file "real" in the directory "sub".
struct LinkCase {
  const char* what;
  std::vector<std::pair<std::string, std::string>> links;  // name, its target
};

TEST_F(PosixFileTest, AReplacementOfALinkReplacesTheFileItEndsAt) {
  std::filesystem::create_directory(directory_.Path("sub"));
  const LinkCase cases[] = {
      {"a relative link", {{"record", "sub/real"}}},
      {"an absolute link", {{"record", directory_.Path("sub/real")}}},
      {"a chain of links", {{"record", "middle"}, {"middle", "sub/../sub/real"}}},
      {"a link that leads out and back",
       {{"record",
         "../" + std::filesystem::path(directory_.Root()).filename().string() + "/sub/real"}}},
  };
  for (const bool targetExists : {true, false}) {
    for (const LinkCase& link : cases) {
      SCOPED_TRACE(std::string(link.what) + (targetExists ? "" : " to a missing file"));
      std::filesystem::remove(directory_.Path("sub/real"));
      if (targetExists) TestDirectory::Write(directory_.Path("sub/real"), "old");
      for (const auto& [name, target] : link.links) {
        std::filesystem::remove(directory_.Path(name));
        std::filesystem::create_symlink(target, directory_.Path(name));
      }
      Replace("record", "new");
      EXPECT_TRUE(std::filesystem::is_symlink(directory_.Path("record")));
      EXPECT_EQ(TestDirectory::Read(directory_.Path("sub/real")), "new");
      EXPECT_FALSE(std::filesystem::exists(directory_.Path("sub/.tmp")));
      EXPECT_FALSE(std::filesystem::exists(directory_.Path(".tmp")));
    }
  }
}

TEST_F(PosixFileTest, ALinkLoopCantBeReplaced) {
  std::filesystem::create_symlink("loop", directory_.Path("loop"));
  CzzFile file(opened_, "loop");
  ExpectRaise([&] { file.OpenReplacement("wt", ".tmp"); }, 2053, "zz_file",
              "Couldn't open file " + opened_.PathOf("loop") + " (wt)");
}

// A directory holding a temporary name can't be removed, and the next name is
// tried; where every name is held so, the reason is the directory's, not that
// the name exists.
TEST_F(PosixFileTest, WhereADirectoryHoldsEveryTemporaryNameTheReasonSaysSo) {
  for (int number = 0; number < platform::kTemporaryNames; ++number) {
    std::filesystem::create_directory(
        directory_.Path(platform::TemporaryName(".record.tmp", number)));
  }
  const std::string held = directory_.List();
  const platform::AtomicFile file(opened_, "record", ".record.tmp", "wt");
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(file.GetFailure().Describe(), "Is a directory");
  EXPECT_EQ(directory_.List(), held);
}

TEST_F(PosixFileTest, OnlyARegularFileIsReadAndOnlyAMissingOneIsMissing) {
  ASSERT_EQ(mkfifo(directory_.Path("fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", directory_.Path("zero"));
  std::filesystem::create_directory(directory_.Path("folder"));
  std::filesystem::create_symlink("nowhere", directory_.Path("dangling"));
  TestDirectory::Write(directory_.Path("file"), "text");
  const std::pair<const char*, platform::FileState> cases[] = {
      {"file", platform::FileState::kRegular},     {"missing", platform::FileState::kMissing},
      {"dangling", platform::FileState::kMissing}, {"fifo", platform::FileState::kUnreadable},
      {"zero", platform::FileState::kUnreadable},  {"folder", platform::FileState::kUnreadable},
  };
  for (const auto& [name, expected] : cases) {
    std::string text;
    EXPECT_EQ(platform::ReadWholeFile(opened_, name, &text, 100), expected) << name;
    EXPECT_EQ(platform::ProbeFile(opened_, name), expected) << name;
    EXPECT_EQ(text, expected == platform::FileState::kRegular ? "text" : "") << name;
  }
}

// A file larger than the limit reads as its first limit + 1 bytes, however
// large it says it is: a sparse file of 100 GB takes no more memory than that.
TEST_F(PosixFileTest, ReadsNoMoreThanOneByteBeyondTheLimit) {
  TestDirectory::Write(directory_.Path("long"), "0123456789abcdef");
  std::filesystem::resize_file(directory_.Path("long"), std::uintmax_t{100} << 30);
  for (const std::size_t limit : {std::size_t{0}, std::size_t{9}, std::size_t{1} << 20}) {
    std::string text;
    EXPECT_EQ(platform::ReadWholeFile(opened_, "long", &text, limit),
              platform::FileState::kRegular);
    EXPECT_EQ(text.size(), limit + 1);
    EXPECT_EQ(text.substr(0, 16), std::string("0123456789abcdef").substr(0, limit + 1));
  }
  TestDirectory::Write(directory_.Path("at_the_limit"), "0123456789abcdef");
  std::string text;
  EXPECT_EQ(platform::ReadWholeFile(opened_, "at_the_limit", &text, 16),
            platform::FileState::kRegular);
  EXPECT_EQ(text, "0123456789abcdef");
}

// A reading lock shares the lock file with other readers and keeps out only
// a run that writes; what is no regular file in its place holds it up not at
// all: a FIFO would wait for a writer when opened.
TEST_F(PosixFileTest, AReadingLockIsSharedAndWaitsOnlyOnARegularLockFile) {
  const std::string lockFile = directory_.Path("kestrova.lock");
  TestDirectory::Write(lockFile, "");
  {
    const platform::ReadingLock reading(opened_);
    const platform::UniqueFd other(open(lockFile.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(platform::Flock(other.Get(), LOCK_SH | LOCK_NB)) << "another reader";
    EXPECT_FALSE(platform::Flock(other.Get(), LOCK_EX | LOCK_NB)) << "a writer";
  }
  std::filesystem::remove(lockFile);
  ASSERT_EQ(mkfifo(lockFile.c_str(), 0600), 0);
  { const platform::ReadingLock reading(opened_); }
  EXPECT_TRUE(std::filesystem::is_fifo(lockFile));
}

// The chain of links that a run follows is as long as the system's own, and
// no longer.
TEST_F(PosixFileTest, FollowsAsManyLinksAsTheSystemDoes) {
  TestDirectory::Write(directory_.Path("end"), "");
  for (const int links : {40, 41}) {
    SCOPED_TRACE(links);
    std::string target = "end";
    for (int i = 0; i < links; ++i) {
      const std::string name = std::to_string(links) + "-" + std::to_string(i);
      std::filesystem::create_symlink(target, directory_.Path(name));
      target = name;
    }
    const platform::LinkEnd end = platform::FollowLinks(opened_, target);
    if (links == 40) {
      EXPECT_EQ(end.GetOutcome(), platform::LinkEnd::Outcome::kFollowed);
      EXPECT_EQ(end.GetName(), "end");
    } else {
      EXPECT_EQ(end.GetOutcome(), platform::LinkEnd::Outcome::kBroken);
    }
    std::string text;
    EXPECT_EQ(platform::ReadWholeFile(opened_, target, &text, 10),
              links == 40 ? platform::FileState::kRegular : platform::FileState::kUnreadable)
        << "as the system follows them";
  }
}

TEST_F(PosixFileTest, ALockThatCantBeTakenSaysWhy) {
  const platform::Directory absent(directory_.Path("absent"));
  const platform::DirectoryLock lock({&absent});
  ASSERT_FALSE(lock.IsHeld());
  EXPECT_TRUE(lock.GetFailure()->error.Is(EBADF));
}

// What another user may have made in advance where a queue folder would be.
enum class Planted { kNothing, kOpenFolder, kLink, kFile, kFifo, kOthersFolder };

void Plant(const std::string& path, Planted planted, const std::string& ownFolder) {
  switch (planted) {
    case Planted::kNothing:
      return;
    case Planted::kOpenFolder:
      ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
      ASSERT_EQ(chmod(path.c_str(), 0777), 0);
      return;
    case Planted::kLink:
      ASSERT_EQ(symlink(ownFolder.c_str(), path.c_str()), 0);
      return;
    case Planted::kFile:
      TestDirectory::Write(path, "");
      return;
    case Planted::kFifo:
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
      return;
    case Planted::kOthersFolder:
      ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
      ASSERT_EQ(chown(path.c_str(), getpwnam("nobody")->pw_uid, 0), 0);
      return;
  }
}

class MachineTurnTest : public testing::Test {
 protected:
  TestDirectory directory_;
  const std::string queues_ = directory_.Path("queues");
};

TEST_F(MachineTurnTest, ASecondTurnAtTheSameLockFileWaitsUntilTheFirstEnds) {
  platform::UniqueFd first = platform::WaitForTurn(queues_, 1, 2);
  ASSERT_TRUE(first.IsOpen());
  EXPECT_TRUE(platform::WaitForTurn(queues_, 1, 3).IsOpen()) << "another lock file's turn";
  std::atomic<bool> taken{false};
  std::thread second([&] { taken = platform::WaitForTurn(queues_, 1, 2).IsOpen(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(taken);
  platform::EndTurn(std::move(first));
  second.join();
  EXPECT_TRUE(taken);
}

// How often the calling thread has given up the processor of its own accord.
// A wait always does; work that never waits never does, however busy the
// machine is, where a bound on the time it takes would measure the machine.
long VoluntarySwitchesOfThisThread() {
  struct rusage usage {};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nvcsw;
}

TEST_F(MachineTurnTest, ATurnEndsAfterAMomentOnlyWhereAnotherMachineHeldTheLock) {
  for (const bool otherMachine : {false, true}) {
    platform::UniqueFd turn = platform::WaitForTurn(queues_, 1, 2);
    ASSERT_TRUE(turn.IsOpen());
    if (otherMachine) platform::NoteOtherMachine(turn.Get());
    const auto start = std::chrono::steady_clock::now();
    const long switchesBefore = VoluntarySwitchesOfThisThread();
    platform::EndTurn(std::move(turn));
    const long switches = VoluntarySwitchesOfThisThread() - switchesBefore;
    const auto took = std::chrono::steady_clock::now() - start;
    if (otherMachine) {
      EXPECT_GE(took, std::chrono::milliseconds(40));
    } else {
      EXPECT_EQ(switches, 0) << "the turn waited where no other machine held the lock";
    }
  }
}

TEST_F(MachineTurnTest, NoTurnIsTakenInAQueueFolderThatOthersCouldUse) {
  ASSERT_EQ(mkdir(queues_.c_str(), 0700), 0);
  ASSERT_EQ(chmod(queues_.c_str(), 0755), 0);
  EXPECT_FALSE(platform::WaitForTurn(queues_, 1, 2).IsOpen()) << "open to others";
  ASSERT_EQ(chmod(queues_.c_str(), 0700), 0);
  const std::string link = directory_.Path("link");
  ASSERT_EQ(symlink(queues_.c_str(), link.c_str()), 0);
  EXPECT_FALSE(platform::WaitForTurn(link, 1, 2).IsOpen()) << "a link";
  const passwd* nobody = getpwnam("nobody");
  if (geteuid() == 0 && nobody != nullptr) {
    ASSERT_EQ(chown(queues_.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    EXPECT_FALSE(platform::WaitForTurn(queues_, 1, 2).IsOpen()) << "another user's";
  }
  ASSERT_EQ(chown(queues_.c_str(), geteuid(), getegid()), 0);
  EXPECT_TRUE(platform::WaitForTurn(queues_, 1, 2).IsOpen()) << "the user's own";
  for (const Planted planted : {Planted::kFile, Planted::kFifo}) {
    const std::string path = directory_.Path("planted" + std::to_string(static_cast<int>(planted)));
    Plant(path, planted, queues_);
    EXPECT_FALSE(platform::WaitForTurn(path, 1, 2).IsOpen()) << path;
  }
  EXPECT_FALSE(platform::WaitForTurn("", 1, 2).IsOpen()) << "no folder";
}

TEST_F(MachineTurnTest, QueuesAreKeptWhereNoOtherUserCanMakeThemInAdvance) {
  const bool root = geteuid() == 0 && getpwnam("nobody") != nullptr;
  const std::string own = directory_.Path("own");
  ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
  struct Case {
    const char* what;
    Planted runtime;
    Planted home;
    bool runtimeSet;
    const char* chosen;  // "runtime", "home" or "" for none
  };
  const Case cases[] = {
      {"the user's own runtime folder", Planted::kNothing, Planted::kNothing, true, "runtime"},
      {"no runtime folder", Planted::kNothing, Planted::kNothing, false, "home"},
      {"a runtime folder open to all", Planted::kOpenFolder, Planted::kNothing, true, "home"},
      {"a runtime folder that is a link", Planted::kLink, Planted::kNothing, true, "home"},
      {"a file as runtime folder", Planted::kFile, Planted::kNothing, true, "home"},
      {"a FIFO as runtime folder", Planted::kFifo, Planted::kNothing, true, "home"},
      {"another user's runtime folder", Planted::kOthersFolder, Planted::kNothing, true, "home"},
      {"a home open to all", Planted::kOpenFolder, Planted::kOpenFolder, true, ""},
      {"a home that is a link", Planted::kFile, Planted::kLink, true, ""},
      {"another user's home", Planted::kFifo, Planted::kOthersFolder, true, ""},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!root && (c.runtime == Planted::kOthersFolder || c.home == Planted::kOthersFolder)) {
      continue;
    }
    const std::string runtime = directory_.Path("runtime" + std::to_string(number));
    const std::string home = directory_.Path("home" + std::to_string(number++));
    if (c.runtime == Planted::kNothing) {
      ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    }
    Plant(runtime, c.runtime, own);
    if (c.home == Planted::kNothing) {
      ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    }
    Plant(home, c.home, own);
    std::string why;
    const std::string chosen =
        platform::ChooseQueueFolder(c.runtimeSet ? runtime.c_str() : nullptr, home, &why);
    const std::string expected = std::string(c.chosen) == "runtime" ? runtime + "/kestrova"
                                 : std::string(c.chosen) == "home"  ? home + "/.cache/kestrova"
                                                                    : "";
    EXPECT_EQ(chosen, expected);
    EXPECT_EQ(why.empty(), !expected.empty()) << why;
  }
  if (!root) GTEST_SKIP() << "another user's folders need root and the user nobody";
}

TEST_F(MachineTurnTest, AHomeCacheThatAnotherUserMadeIsNotUsed) {
  const passwd* nobody = getpwnam("nobody");
  if (geteuid() != 0 || nobody == nullptr) GTEST_SKIP() << "needs root and the user nobody";
  const std::string home = directory_.Path("home");
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((home + "/.cache").c_str(), 0700), 0);
  ASSERT_EQ(chown((home + "/.cache").c_str(), nobody->pw_uid, 0), 0);
  std::string why;
  EXPECT_EQ(platform::ChooseQueueFolder(nullptr, home, &why), "");
  EXPECT_NE(why.find(home + "/.cache"), std::string::npos) << why;
}

// The system call that the thread tid waits in now, as /proc tells it; -1
// where it runs, or where /proc can't tell.
long SystemCallOf(pid_t tid) {
  std::ifstream call("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  call >> number;
  return number;
}

// Waits until the thread tid waits in the system call number.
void WaitUntilIn(pid_t tid, long number) {
  while (SystemCallOf(tid) != number) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Lock files taken as if they were on NFS, where a run waits for its machine's
// turn in the queues kept in this test's own runtime folder.
class NetworkLockTest : public testing::Test {
 protected:
  NetworkLockTest() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr) runtime_ = runtime;
    chmod(directory_.Root().c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", directory_.Root().c_str(), 1);
    platform::lockFileSystemInTests = platform::FileSystem::kNfs;
  }
  void SetUp() override {
    std::ifstream calls("/proc/thread-self/syscall");
    std::string call;
    if (!(calls >> call)) GTEST_SKIP() << "/proc doesn't tell which system call a thread is in";
  }
  ~NetworkLockTest() override {
    platform::lockFileSystemInTests.reset();
    if (runtime_) {
      setenv("XDG_RUNTIME_DIR", runtime_->c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
  }

  // A project directory with its lock file, open as another machine would.
  struct Project {
    std::string path;
    platform::UniqueFd lockFile;
    std::string turnFile;
  };
  Project MakeProject(const std::string& name) {
    Project project{directory_.Path(name), platform::UniqueFd(), ""};
    EXPECT_EQ(mkdir(project.path.c_str(), 0700), 0);
    const std::string lockFile = project.path + "/kestrova.lock";
    project.lockFile.Reset(open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    struct stat status;
    EXPECT_EQ(fstat(project.lockFile.Get(), &status), 0);
    project.turnFile = directory_.Path("kestrova/") + std::to_string(status.st_dev) + "-" +
                       std::to_string(status.st_ino);
    return project;
  }

  TestDirectory directory_;
  std::optional<std::string> runtime_;
};

// A run that finds the lock held while its machine has the turn notes so in
// the turn's file, which makes the turn end with a moment for the other machine.
TEST_F(NetworkLockTest, AFailedTryNotesAnotherMachineInTheTurnsFile) {
  Project project = MakeProject("project");
  ASSERT_TRUE(platform::Flock(project.lockFile.Get(), LOCK_EX)) << "the other machine's";
  const platform::Directory opened(project.path);
  std::atomic<pid_t> tid{0};
  std::atomic<bool> held{false};
  std::thread run([&] {
    tid = gettid();
    held = platform::DirectoryLock({&opened}).IsHeld();
  });
  while (tid == 0) std::this_thread::yield();
  // It sleeps only between two tries, after a try failed.
  WaitUntilIn(tid, SYS_clock_nanosleep);
  project.lockFile.Reset();
  run.join();
  EXPECT_TRUE(held);
  EXPECT_EQ(TestDirectory::Read(project.turnFile).size(), sizeof(std::int64_t)) << "noted";
}

// With /proc hidden, as a container may hide it, the notice of a long wait
// names no holder, and the run waits on: the lock's reason is taken at the
// lock's call, not after the notice has looked in /proc and failed. The run
// is a child with /proc under an empty tmpfs in a mount namespace of its own;
// the lock is let go once it has said that it waits.
TEST_F(NetworkLockTest, ARunThatCantReadProcWaitsOnAfterItsNotice) {
  const int kNoNamespace = 77;
  Project project = MakeProject("project");
  ASSERT_TRUE(platform::Flock(project.lockFile.Get(), LOCK_EX)) << "the other machine's";
  int notices[2];
  ASSERT_EQ(pipe2(notices, O_CLOEXEC), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The parent's descriptor would keep the lock held after the parent let go.
    project.lockFile.Reset();
    if (unshare(CLONE_NEWNS) != 0 ||
        mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("none", "/proc", "tmpfs", 0, nullptr) != 0) {
      _exit(kNoNamespace);
    }
    dup2(notices[1], STDERR_FILENO);
    const platform::Directory opened(project.path);
    _exit(platform::DirectoryLock({&opened}).IsHeld() ? 0 : 1);
  }
  close(notices[1]);
  const platform::UniqueFd said(notices[0]);
  std::string notice;
  char byte;
  while (notice.find('\n') == std::string::npos && read(said.Get(), &byte, 1) == 1) {
    notice += byte;
  }
  project.lockFile.Reset();
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNoNamespace) {
    GTEST_SKIP() << "can't hide /proc in a mount namespace of its own: needs root";
  }
  EXPECT_NE(notice.find("waited 5 s for the lock on"), std::string::npos) << notice;
  EXPECT_EQ(notice.find("held by"), std::string::npos) << "with /proc hidden: " << notice;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the run gave up its wait";
}

// The turns end only after every lock is let go: the next run of the machine,
// woken by the end of a turn, finds that lock free. Each turn here ends after
// a moment, as where another machine held the lock lately; turns ended before
// the locks would leave them held for the moments of the later turns.
TEST_F(NetworkLockTest, TheNextRunOfTheMachineFindsTheLockFreeWhenTheTurnEnds) {
  std::vector<Project> projects;
  for (const char* name : {"a", "b", "c", "d"}) projects.push_back(MakeProject(name));
  std::vector<platform::Directory> opened;
  opened.reserve(projects.size());
  for (const Project& project : projects) opened.emplace_back(project.path);
  const platform::Directory* const first = opened.data();
  std::optional<platform::DirectoryLock> lock;
  lock.emplace(
      std::initializer_list<const platform::Directory*>{first, first + 1, first + 2, first + 3});
  ASSERT_TRUE(lock->IsHeld());
  std::vector<std::thread> nextRuns;
  std::vector<std::atomic<pid_t>> tids(projects.size());
  std::vector<std::atomic<bool>> foundFree(projects.size());
  for (const Project& project : projects) {
    const platform::UniqueFd turn(open(project.turnFile.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(turn.IsOpen()) << project.turnFile;
    platform::NoteOtherMachine(turn.Get());
  }
  for (std::size_t i = 0; i < projects.size(); ++i) {
    nextRuns.emplace_back([&, i] {
      tids[i] = gettid();
      const platform::UniqueFd turn(open(projects[i].turnFile.c_str(), O_RDWR | O_CLOEXEC));
      if (!platform::Flock(turn.Get(), LOCK_EX)) return;
      foundFree[i] = platform::Flock(projects[i].lockFile.Get(), LOCK_EX | LOCK_NB);
    });
  }
  for (std::atomic<pid_t>& tid : tids) {
    while (tid == 0) std::this_thread::yield();
    WaitUntilIn(tid, SYS_flock);
  }
  lock.reset();
  for (std::size_t i = 0; i < projects.size(); ++i) {
    nextRuns[i].join();
    EXPECT_TRUE(foundFree[i]) << projects[i].path;
  }
}

// The waits between tries that another machine keeps failing grow to 20 ms
// and no further, and each is drawn at random, so that the runs of several
// machines don't keep meeting at the same moments.
TEST(RetryWhileHeldElsewhereTest, WaitsGrowToTheLongestAndAreDrawnAtRandom) {
  std::vector<std::chrono::microseconds> waits;
  const platform::SystemError failure = platform::RetryWhileHeldElsewhere(
      [&] {
        return waits.size() == 60 ? platform::SystemError() : platform::SystemError(EWOULDBLOCK);
      },
      std::nullopt, [&](std::chrono::microseconds wait) { waits.push_back(wait); });
  EXPECT_FALSE(failure.IsFailure());
  ASSERT_EQ(waits.size(), 60u);
  const std::chrono::microseconds longest = platform::kLongestRetryWait;
  for (const std::chrono::microseconds wait : waits) EXPECT_LE(wait, longest);
  // Past the growth, every wait lies in the upper half of the longest.
  const std::vector<std::chrono::microseconds> late(waits.begin() + 20, waits.end());
  for (const std::chrono::microseconds wait : late) EXPECT_GE(wait, longest / 2);
  std::vector<std::chrono::microseconds> distinct = late;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  EXPECT_GT(distinct.size(), late.size() / 2) << "drawn at random";
}

using Outcome = platform::ChildProcessResult::Outcome;

using Clock = std::chrono::steady_clock;

platform::ChildProcessResult RunShell(const std::string& script,
                                      const std::vector<std::string>& environment = {},
                                      Clock::duration bound = std::chrono::seconds(60)) {
  return platform::RunChildProcess({"sh", "-c", script}, environment, Clock::now() + bound);
}

// The state of the process as /proc tells it ('S' asleep, 'Z' a zombie that
// nobody has reaped yet, and so on), or '\0' where it is gone.
char StateOf(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string text;
  std::getline(stat, text);
  const std::size_t state = text.rfind(')');
  return state != std::string::npos && state + 2 < text.size() ? text[state + 2] : '\0';
}

// Whether the process lives, a zombie being dead.
bool IsRunning(const std::string& pid) {
  const char state = StateOf(pid);
  return state != 0 && state != 'Z';
}

TEST(ChildProcessTest, WhatHasntEndedByTheDeadlineIsEndedWithAllItStarted) {
  // Each prints the id of a process it started, which must be gone as well.
  const struct {
    const char* name;
    const char* script;
  } cases[] = {
      {"waits for its child", "sleep 100 & echo $!; wait"},
      {"leaves its child holding the output", "sleep 100 & echo $!"},
      {"keeps running without output", "sleep 100 & echo $!; exec >/dev/null 2>&1; wait"},
      {"leaves its child in a session of its own", "setsid sleep 100 & echo $!; wait"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    const Clock::time_point start = Clock::now();
    const platform::ChildProcessResult result =
        RunShell(testCase.script, {}, std::chrono::milliseconds(500));
    const Clock::duration took = Clock::now() - start;
    EXPECT_EQ(result.outcome, Outcome::kTimedOut) << result.failure.DescribeFailure();
    EXPECT_GE(took, std::chrono::milliseconds(500));
    const std::string started = result.output.substr(0, result.output.find('\n'));
    ASSERT_FALSE(started.empty());
    // Killed by the time the run returns: a sleeping process that a signal
    // reached wakes, and never sleeps again; one that was left alone sleeps on.
    ASSERT_NE(StateOf(started), 'S') << started << " was left running";
    // The kernel delivers SIGKILL at once, but the zombie may linger a moment.
    while (IsRunning(started)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST(ChildProcessTest, WhatAChildLeavesRunningEndsWithIt) {
  // Each prints the id of a process that it leaves running without its
  // output, in its process group or in a session of its own.
  for (const char* script :
       {"sleep 100 >/dev/null 2>&1 & echo $!", "setsid sleep 100 >/dev/null 2>&1 & echo $!"}) {
    SCOPED_TRACE(script);
    const platform::ChildProcessResult result = RunShell(script);
    ASSERT_EQ(result.outcome, Outcome::kExited) << result.failure.DescribeFailure();
    const std::string started = result.output.substr(0, result.output.find('\n'));
    ASSERT_FALSE(started.empty());
    // Ended and reaped by the time the run returns, not even a zombie.
    const char state = StateOf(started);
    if (state != '\0') kill(std::stoi(started), SIGKILL);
    EXPECT_EQ(state, '\0') << started << " was left";
  }
}

TEST(ChildProcessTest, BothStreamsAreReadInFullWhicheverFillsFirst) {
  // Far more than a pipe holds, on standard error first: a parent that read
  // standard output to its end first would wait for ever.
  const platform::ChildProcessResult result =
      RunShell("head -c 300000 /dev/zero | tr '\\0' e >&2; head -c 200000 /dev/zero | tr '\\0' o");
  ASSERT_EQ(result.outcome, Outcome::kExited) << result.failure.DescribeFailure();
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.output, std::string(200000, 'o'));
  EXPECT_EQ(result.errors, std::string(300000, 'e'));
}

TEST(ChildProcessTest, TheExitStatusAndAnEmptyInputReachTheParent) {
  const platform::ChildProcessResult result = RunShell("cat; echo done; exit 3");
  ASSERT_EQ(result.outcome, Outcome::kExited) << result.failure.DescribeFailure();
  EXPECT_EQ(result.exitStatus, 3);
  EXPECT_EQ(result.output, "done\n");
}

TEST(ChildProcessTest, SettingsReplaceTheInheritedOnesOfTheirNames) {
  ASSERT_EQ(setenv("KESTROVA_TEST_INHERITED", "kept", 1), 0);
  ASSERT_EQ(setenv("KESTROVA_TEST_REPLACED", "before", 1), 0);
  const platform::ChildProcessResult result =
      RunShell("env | grep ^KESTROVA_TEST_ | sort",
               {"KESTROVA_TEST_REPLACED=after", "KESTROVA_TEST_ADDED=new"});
  unsetenv("KESTROVA_TEST_INHERITED");
  unsetenv("KESTROVA_TEST_REPLACED");
  ASSERT_EQ(result.outcome, Outcome::kExited) << result.failure.DescribeFailure();
  EXPECT_EQ(result.output,
            "KESTROVA_TEST_ADDED=new\nKESTROVA_TEST_INHERITED=kept\n"
            "KESTROVA_TEST_REPLACED=after\n");
}

TEST(ChildProcessTest, AChildKeptFromOtherProgramsStartsNone) {
  // Straight, from a process it forked, and after it left its session.
  for (const char* script : {"/bin/echo ran", "(/bin/echo ran)", "exec /bin/echo ran",
                             "/usr/bin/setsid /bin/echo ran"}) {
    SCOPED_TRACE(script);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
    const platform::ChildProcessResult allowed =
        platform::RunChildProcess({"sh", "-c", script}, {}, deadline);
    ASSERT_EQ(allowed.outcome, Outcome::kExited) << allowed.failure.DescribeFailure();
    EXPECT_EQ(allowed.output, "ran\n");
    const platform::ChildProcessResult refused = platform::RunChildProcess(
        {"sh", "-c", script}, {}, deadline, platform::OtherPrograms::kRefused);
    ASSERT_EQ(refused.outcome, Outcome::kExited) << refused.failure.DescribeFailure();
    EXPECT_NE(refused.exitStatus, 0);
    EXPECT_EQ(refused.output, "");
    EXPECT_NE(refused.errors.find("Operation not permitted"), std::string::npos) << refused.errors;
  }
}

TEST(ChildProcessTest, AProgramThatIsNowhereOnThePathIsNotFound) {
  const platform::ChildProcessResult result =
      platform::RunChildProcess({"kestrova-test-no-such-program"}, {}, Clock::now());
  EXPECT_EQ(result.outcome, Outcome::kNotFound);
}

// The failure is the failing call's own, for the message to describe: a file
// without a permission to run it, which root lacks too.
TEST(ChildProcessTest, AFileThatMayNotRunFailsWithTheSystemsFailure) {
  const TestDirectory directory;
  const std::string path = directory.Path("not-a-program");
  TestDirectory::Write(path, "#!/bin/sh\n");
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  const platform::ChildProcessResult result =
      platform::RunChildProcess({path}, {}, Clock::now() + std::chrono::seconds(60));
  EXPECT_EQ(result.outcome, Outcome::kFailed);
  EXPECT_TRUE(result.failure.Is(EACCES)) << result.failure.DescribeFailure();
}

TEST(ChildProcessTest, AChildEndedByASignalSaysWhich) {
  const platform::ChildProcessResult result = RunShell("kill -KILL $$");
  EXPECT_EQ(result.outcome, Outcome::kSignaled);
  EXPECT_EQ(result.signal, SIGKILL);
}

}  // namespace
