#include "file_link.h"

namespace platform {

// Windows follows a link where a file is opened or replaced by its path, and
// only an administrator, or a user the system lets, can make one; the name is
// taken as it is.
LinkEnd FollowLinks(const Directory& directory, const std::string& name) {
  LinkEnd end(directory, name);
  end.outcome_ = LinkEnd::Outcome::kFollowed;
  return end;
}

FileState ReadLinkEnd(const LinkEnd& end, std::string* text, std::size_t limit,
                      SystemError* failure) {
  return ReadWholeFile(end.GetDirectory(), end.GetName(), text, limit, failure);
}

}  // namespace platform
