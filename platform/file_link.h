// Follows the symbolic links of a name to the file they end at, where a run may
// follow them: a link is followed only when it belongs to the user who runs
// kestrova, or when what it leads to belongs to the link's owner, so that no
// one can make a run write where only the run's own user may.

#ifndef KESTROVA_PLATFORM_FILE_LINK_H_
#define KESTROVA_PLATFORM_FILE_LINK_H_

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "directory.h"

namespace platform {

// Where a name of a directory leads: the directory that holds the file it ends
// at (the one it was found in, or one opened on the way) and the file's name
// there. The file itself may be missing, and is then made there.
class LinkEnd {
 public:
  enum class Outcome {
    kFollowed,  // the name ends at a file, or at a missing one that may be made
    kRefused,   // a link that the rule above doesn't let the run follow
    kBroken     // a loop, a link to a missing directory, or the system failed
  };

  LinkEnd(const Directory& start, std::string name) : start_(&start), name_(std::move(name)) {}
  LinkEnd(LinkEnd&&) = default;

  Outcome GetOutcome() const { return outcome_; }
  const Directory& GetDirectory() const { return opened_ ? *opened_ : *start_; }
  const std::string& GetName() const { return name_; }
  // The refused link's path, as messages name it.
  const std::string& GetRefusedLink() const { return refused_link_; }
  // Why a broken name couldn't be followed.
  const SystemError& GetFailure() const { return failure_; }

 private:
  friend LinkEnd FollowLinks(const Directory& directory, const std::string& name);

  const Directory* start_;
  std::optional<Directory> opened_;
  std::string name_;
  Outcome outcome_ = Outcome::kBroken;
  std::string refused_link_;
  SystemError failure_;
};

LinkEnd FollowLinks(const Directory& directory, const std::string& name);

// Reads the file that end leads to as ReadWholeFile does, but opens its name
// in end's directory without following a link in its place, so that what is
// read is a file that the rule above was applied to, not one that a link put
// there since leads to: such a link is kUnreadable. A broken end fails with
// its own reason, and is kMissing where that is a missing directory or file.
FileState ReadLinkEnd(const LinkEnd& end, std::string* text, std::size_t limit,
                      SystemError* failure);

}  // namespace platform

#endif  // KESTROVA_PLATFORM_FILE_LINK_H_
