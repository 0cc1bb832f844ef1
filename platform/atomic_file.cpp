/*
 * Ends the new content: drops it where the target already matches, or syncs and closes it for
 * Commit.
 */
#include "atomic_file.h"

namespace platform {

bool AtomicFile::Finish(Durability durability) {
  if (!IsOpen()) return false;
  if (TargetHoldsContent()) {
    Discard();
    unchanged_ = true;
    return true;
  }
  durability_ = durability;
  // Set before the close, so Discard still deletes the closed temporary file.
  finished_ = true;
  if (SyncAndClose()) return true;
  Discard();
  return false;
}

}  // namespace platform
