#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "directory_fd-posix.h"
#include "file_link.h"
#include "file_owner-posix.h"
#include "unique_fd-posix.h"

namespace platform {

namespace {

// As many links as the system itself follows in one path.
const int kMaxLinks = 40;

bool ReadLink(int directory, const std::string& name, std::string* target, SystemError* failure) {
  target->assign(PATH_MAX, '\0');
  const ssize_t length = readlinkat(directory, name.c_str(), target->data(), target->size());
  if (length < 0) {
    *failure = SystemError::Last();
    return false;
  }
  // A link that fills the whole buffer may have been cut short.
  if (length == 0 || static_cast<size_t>(length) == target->size()) {
    *failure = SystemError(ENAMETOOLONG);
    return false;
  }
  target->resize(static_cast<size_t>(length));
  return true;
}

// The path by which messages name folder, a link's directory part, when it is
// reached from the directory at path.
std::string FolderPath(const std::string& path, const std::string& folder) {
  return folder.front() == '/' ? folder : JoinPath(path, folder);
}

// Moves from the link name in the directory current, open as folder, to the
// file the link leads to: sets *name to that file's name and, where the link
// leads into another directory, *opened to that directory. Returns false, with
// *failure set, where the link can't be read or its directory opened.
bool StepAlongLink(int folder, const Directory& current, std::string* name,
                   std::optional<Directory>* opened, SystemError* failure) {
  std::string target;
  if (!ReadLink(folder, *name, &target, failure)) return false;
  const size_t slash = target.rfind('/');
  if (slash + 1 == target.size()) {
    *failure = SystemError(EISDIR);
    return false;
  }
  *name = target.substr(slash + 1);
  if (slash == std::string::npos) return true;
  const std::string folderName = slash == 0 ? "/" : target.substr(0, slash);
  UniqueFd next(openat(folder, folderName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!next.IsOpen()) {
    *failure = SystemError::Last();
    return false;
  }
  std::string path = FolderPath(current.GetPath(), folderName);
  opened->reset();
  opened->emplace(std::move(path), std::make_unique<Directory::Opened>(std::move(next)));
  return true;
}

}  // namespace

LinkEnd FollowLinks(const Directory& directory, const std::string& name) {
  LinkEnd end(directory, name);
  // The owner of the last link followed, who must own what it leads to unless
  // the link is the run's user's own.
  const uid_t runner = RunningUser();
  uid_t linkOwner = runner;
  std::string lastLink;
  auto refuse = [&end, &lastLink] {
    end.opened_.reset();
    end.refused_link_ = lastLink;
    end.outcome_ = LinkEnd::Outcome::kRefused;
    return std::move(end);
  };
  auto fail = [&end](const SystemError& failure) {
    end.failure_ = failure;
    end.opened_.reset();
    end.outcome_ = LinkEnd::Outcome::kBroken;
    return std::move(end);
  };
  for (int links = 0; links <= kMaxLinks; ++links) {
    const int folder = DescriptorOf(end.GetDirectory());
    struct stat status;
    if (fstatat(folder, end.name_.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return fail(SystemError::Last());
      // A link to a missing file makes that file in a directory of the link's owner.
      if (linkOwner != runner && (fstat(folder, &status) != 0 || status.st_uid != linkOwner)) {
        return refuse();
      }
      end.outcome_ = LinkEnd::Outcome::kFollowed;
      return end;
    }
    if (linkOwner != runner && status.st_uid != linkOwner) return refuse();
    if (!S_ISLNK(status.st_mode)) {
      end.outcome_ = LinkEnd::Outcome::kFollowed;
      return end;
    }
    if (links == kMaxLinks) break;
    linkOwner = status.st_uid;
    lastLink = end.GetDirectory().PathOf(end.name_);
    SystemError failure;
    if (!StepAlongLink(folder, end.GetDirectory(), &end.name_, &end.opened_, &failure)) {
      return fail(failure);
    }
  }
  return fail(SystemError(ELOOP));
}

}  // namespace platform
