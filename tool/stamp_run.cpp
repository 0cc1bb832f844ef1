#include "stamp_run.h"

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "../platform/directory.h"
#include "../platform/directory_lock.h"
#include "../platform/file_link.h"
#include "../zz/zz_failures.h"
#include "../zz/zz_file.h"
#include "version_header.h"

namespace {

const char kUnit[] = "stamp_run";

// Where the name leads; raises kRefusedLink when that is through a link that
// the run may not follow.
platform::LinkEnd FollowLinksOrRaise(const platform::Directory& directory,
                                     const std::string& name) {
  platform::LinkEnd end = platform::FollowLinks(directory, name);
  if (end.GetOutcome() == platform::LinkEnd::Outcome::kRefused) {
    throw failures::RefusedLink({kUnit, __LINE__}, end.GetRefusedLink());
  }
  return end;
}

// A run locks its own directories, then those that its record (recordTarget)
// and header lead into; the failure names the first of them that failed, with
// the failure of its call.
[[noreturn]] void RaiseLockFailure(const Request& request,
                                   const platform::DirectoryLock::Failure& failure,
                                   const std::string& recordTarget = "") {
  if (!failure.refused_link.empty()) {
    throw failures::RefusedLink({kUnit, __LINE__}, failure.refused_link);
  }
  if (failure.kept_vanishing) {
    throw failures::LockFileKeptVanishing({kUnit, __LINE__}, failure.directory);
  }
  if (failure.foreign_owner) {
    throw failures::ForeignLockFile({kUnit, __LINE__}, failure.directory, *failure.foreign_owner);
  }
  const CzzString& headerDirectory = request.headerDirectory.value_or(request.project);
  if (failure.directory == request.project) {
    throw failures::UnlockableProject({kUnit, __LINE__}, request.project, failure.error);
  }
  if (failure.directory == recordTarget && failure.directory != headerDirectory) {
    throw failures::UnwritableRecord(
        {kUnit, __LINE__}, VersionRecordPath(request.project, request.application), failure.error);
  }
  throw failures::UnwritableHeader({kUnit, __LINE__}, headerDirectory, request.headerName,
                                   failure.error);
}

// The commit where -g asks for it. The record and the header count as no
// change to it, wherever they are, since the run writes them.
std::optional<SourceCommit> ReadRequestedCommit(const Request& request,
                                                const CzzString& projectPath,
                                                const CzzString& headerDirectoryPath) {
  if (!request.commit) return std::nullopt;
  return ReadSourceCommit(request.project,
                          {VersionRecordPath(projectPath, request.application),
                           VersionHeaderPath(headerDirectoryPath, request.headerName)},
                          request.gitSeconds, request.gitDeadline);
}

// The record as it stands, read in turn with the runs that replace it, so
// that no replacement on another machine makes it seem missing meanwhile. Its
// links are followed once the turn has come, and the file read is the one
// they led to, so that no link switched during the wait shows what the rule
// would refuse.
VersionNumbers ReadShownRecord(const platform::Directory& project, const CzzString& application) {
  const platform::ReadingLock lock(project);
  const platform::LinkEnd record = FollowLinksOrRaise(project, VersionRecordName(application));
  return ReadVersionRecord(project, record, application).numbers;
}

VersionNumbers SetRequestedVersions(const Request& request, VersionNumbers numbers) {
  if (request.fileVersion) {
    numbers.file_major = request.fileVersion->major;
    numbers.file_minor = request.fileVersion->minor;
    numbers.file_revision = request.fileVersion->revision;
  }
  if (request.productVersion) {
    numbers.product_major = request.productVersion->major;
    numbers.product_minor = request.productVersion->minor;
    numbers.product_revision = request.productVersion->revision;
  }
  return numbers;
}

// A release sets its version ahead of its build, which stamps the record's new
// version; a build number counted now would be one that no program carries.
// Returns nothing, with nothing written, where a lock file was removed or
// replaced before the record took its place.
std::optional<RunResult> SetVersionsOnly(const Request& request,
                                         const platform::DirectoryLock& lock,
                                         const platform::LinkEnd& recordEnd,
                                         const platform::Directory& project,
                                         const platform::Directory& headerDirectory) {
  const VersionRecord record = ReadVersionRecord(project, recordEnd, request.application);
  const VersionNumbers numbers = SetRequestedVersions(request, record.numbers);
  CzzFile replacement = FinishVersionRecord(project, request.application, numbers, record.encoding);
  if (!lock.IsStillNamed()) return std::nullopt;
  replacement.Commit();
  return RunResult{numbers, VersionHeaderPath(headerDirectory.GetPath(), request.headerName),
                   std::nullopt};
}

// Stamps with the project directory and the header directory both locked;
// the record is read where recordEnd, its links followed under the lock, leads.
// Returns nothing, with nothing written, where a lock file was removed or
// replaced before the files took their places.
std::optional<RunResult> StampLocked(const Request& request, const platform::DirectoryLock& lock,
                                     const platform::LinkEnd& recordEnd,
                                     const platform::Directory& project,
                                     const platform::Directory& headerDirectory) {
  // The commit is read first, so that a repository that can't be read changes
  // nothing, and under the lock, so that the header holds the commit of the
  // same run as its numbers.
  const std::optional<SourceCommit> commit =
      ReadRequestedCommit(request, project.GetPath(), headerDirectory.GetPath());
  EnsureVersionRecord(project, request.application);
  // A run whose lock file was removed meanwhile shares the temporary files'
  // names with the run that locked its successor, so it makes none.
  if (!lock.IsStillNamed()) return std::nullopt;
  if (request.keepBuild) {
    return SetVersionsOnly(request, lock, recordEnd, project, headerDirectory);
  }
  CzzFile header = OpenVersionHeader(headerDirectory, request.headerName);
  const VersionRecord record = ReadVersionRecord(project, recordEnd, request.application);
  VersionNumbers numbers = SetRequestedVersions(request, record.numbers);
  if (request.build) {
    numbers.file_build = *request.build;
    numbers.product_build = *request.build;
  } else {
    numbers = CountUpBuilds(numbers, project, request.application);
  }
  // The header is written whole before the record is replaced, so that a header
  // that can't be written leaves the record and its numbers as they were. It
  // takes its place after the record: a header ahead of its record would hand
  // out a build number that the next run hands out again.
  WriteVersionHeader(header, numbers, commit,
                     request.mark ? std::optional<CzzString>(request.application) : std::nullopt);
  if (!lock.IsStillNamed()) return std::nullopt;
  CzzFile replacement = FinishVersionRecord(project, request.application, numbers, record.encoding);
  // Checked as late as can be, once the record is on the disk: a run that came
  // in at a new lock file may have read the record meanwhile.
  if (!lock.IsStillNamed()) return std::nullopt;
  replacement.Commit();
  header.Commit();
  return RunResult{numbers, VersionHeaderPath(headerDirectory.GetPath(), request.headerName),
                   commit};
}

// Where the record and the header lead.
struct Targets {
  platform::LinkEnd record;
  platform::LinkEnd header;
};

// Raises kUnopenableFile where the record's name can't be looked at, rather
// than take the record for a missing one; a link into a missing directory is
// left to the steps that write the record to report.
Targets FollowTargets(const Request& request, const platform::Directory& project,
                      const platform::Directory& headerDirectory) {
  Targets targets{FollowLinksOrRaise(project, VersionRecordName(request.application)),
                  FollowLinksOrRaise(headerDirectory, request.headerName)};
  const platform::LinkEnd& record = targets.record;
  if (record.GetOutcome() == platform::LinkEnd::Outcome::kBroken &&
      !record.GetFailure().IsMissing()) {
    throw failures::UnreadableRecord({kUnit, __LINE__},
                                     VersionRecordPath(request.project, request.application), "",
                                     record.GetFailure());
  }
  return targets;
}

// The directory that the run locks for where end leads. Where that is
// something the run refuses to write, such as a device or a FIFO, it is the
// directory of end's own name, so that nothing, not even a lock file, is made
// where the run writes nothing.
const platform::Directory& LockedDirectoryOf(const platform::LinkEnd& end,
                                             const platform::Directory& own) {
  if (&end.GetDirectory() != &own &&
      platform::ProbeFile(end.GetDirectory(), end.GetName()) == platform::FileState::kUnreadable) {
    return own;
  }
  return end.GetDirectory();
}

// Whether both lead into the run's own directories, which it locks first.
bool StaysInRunsDirectories(const Targets& targets, const platform::Directory& project,
                            const platform::Directory& headerDirectory) {
  for (const platform::Directory* directory :
       {&LockedDirectoryOf(targets.record, project),
        &LockedDirectoryOf(targets.header, headerDirectory)}) {
    if (directory != &project && directory != &headerDirectory) return false;
  }
  return true;
}

bool LeadTheSameWay(const Targets& now, const Targets& earlier) {
  return now.record.GetDirectory().IsSameAs(earlier.record.GetDirectory()) &&
         now.header.GetDirectory().IsSameAs(earlier.header.GetDirectory());
}

// How often the locks are taken anew where the links lead elsewhere each time.
const int kLockRounds = 3;

// How often a run starts again where a lock file was removed or replaced
// while it held it.
const int kStampRounds = 100;

// One run at a time reads, counts up and replaces the files of a project, so
// parallel builds neither lose nor repeat a build number. Projects that share a
// header directory take turns there as well, since their runs write the same
// temporary files. Returns where the record and the header lead, which holds
// the directories that lock holds, so it must outlive lock.
std::unique_ptr<Targets> LockRunsDirectories(const Request& request,
                                             const platform::Directory& project,
                                             const platform::Directory& headerDirectory,
                                             std::optional<platform::DirectoryLock>& lock) {
  lock.emplace(std::initializer_list<const platform::Directory*>{&project, &headerDirectory});
  if (!lock->IsHeld()) RaiseLockFailure(request, *lock->GetFailure());
  // The links are read under the lock: a file system that keeps what it looked
  // up (a FUSE mount) would otherwise hand the run a record that another run
  // has replaced meanwhile. A link that the run may not follow ends it here.
  auto targets = std::make_unique<Targets>(FollowTargets(request, project, headerDirectory));
  // A record or header that leads into another directory is written there,
  // where runs on other projects may write as well: that directory takes turns
  // too. Taking its lock while holding these could wait for a run that waits
  // for this one, so all are let go and taken again together, in the one order
  // that every run keeps, and the links are read again.
  std::unique_ptr<Targets> locked;
  for (int round = 1; !StaysInRunsDirectories(*targets, project, headerDirectory); ++round) {
    if (round > kLockRounds) {
      throw failures::LinksKeptLeadingElsewhere({kUnit, __LINE__}, request.project);
    }
    lock.reset();
    locked = std::move(targets);
    // Found once: each look probes the file system, and the failure must name
    // the directory that was locked.
    const platform::Directory& recordDirectory = LockedDirectoryOf(locked->record, project);
    lock.emplace(std::initializer_list<const platform::Directory*>{
        &project, &headerDirectory, &recordDirectory,
        &LockedDirectoryOf(locked->header, headerDirectory)});
    if (!lock->IsHeld()) RaiseLockFailure(request, *lock->GetFailure(), recordDirectory.GetPath());
    targets = std::make_unique<Targets>(FollowTargets(request, project, headerDirectory));
    if (LeadTheSameWay(*targets, *locked)) break;
  }
  return locked ? std::move(locked) : std::move(targets);
}

}  // namespace

RunResult Show(const Request& request) {
  const platform::Directory project(request.project);
  if (!project.IsOpen()) {
    throw failures::UnreadableRecord({kUnit, __LINE__},
                                     VersionRecordPath(request.project, request.application), "",
                                     project.GetFailure());
  }
  // A header directory that a run couldn't open fails as that run would, so
  // that a script that shows the version learns of a mistyped -o first.
  if (request.headerDirectory) {
    const platform::Directory headerDirectory(*request.headerDirectory);
    if (!headerDirectory.IsOpen()) {
      throw failures::UnwritableHeader({kUnit, __LINE__}, *request.headerDirectory,
                                       request.headerName, headerDirectory.GetFailure());
    }
  }
  // The record is shown only where a stamping run would follow its links, so
  // that nobody learns by a link what only the run's user may read.
  const VersionNumbers numbers = ReadShownRecord(project, request.application);
  const CzzString headerDirectory = request.headerDirectory.value_or(request.project);
  const std::optional<SourceCommit> commit =
      ReadRequestedCommit(request, request.project, headerDirectory);
  return {numbers, VersionHeaderPath(headerDirectory, request.headerName), commit};
}

RunResult Stamp(const Request& request) {
  // Every file of the run is found in the directories opened here, the ones
  // that are locked, even if a path is switched to another meanwhile. Both are
  // opened before either is locked, so that a missing header directory leaves
  // the project as it was.
  const platform::Directory project(request.project);
  if (!project.IsOpen()) {
    throw failures::UnwritableHeader({kUnit, __LINE__}, request.project, request.headerName,
                                     project.GetFailure());
  }
  std::optional<platform::Directory> elsewhere;
  if (request.headerDirectory) {
    elsewhere.emplace(*request.headerDirectory);
    if (!elsewhere->IsOpen()) {
      throw failures::UnwritableHeader({kUnit, __LINE__}, *request.headerDirectory,
                                       request.headerName, elsewhere->GetFailure());
    }
  }
  const platform::Directory& headerDirectory = elsewhere ? *elsewhere : project;
  for (int round = 1;; ++round) {
    std::optional<platform::DirectoryLock> lock;
    const std::unique_ptr<Targets> targets =
        LockRunsDirectories(request, project, headerDirectory, lock);
    const std::optional<RunResult> result =
        StampLocked(request, *lock, targets->record, project, headerDirectory);
    if (result) return *result;
    if (round == kStampRounds) {
      throw failures::LockFileKeptVanishing({kUnit, __LINE__}, request.project);
    }
  }
}
