// A machine's turn at a lock file that other machines share over NFS or SMB:
// the runs of one machine line up on a local lock, which wakes the next as soon
// as it is free, so that the server hears from one run of each machine at a
// time rather than from every waiting run at once. Each user keeps the queues in
// a folder of their own; where it can't be used, a run goes without a turn.
//
// Over NFS the runs ask the server again and again; the next run of a machine,
// woken at once, would win the lock before another machine asks again, and
// could keep it from that machine for as long as runs are queued here. So a
// machine that found the lock held by another lately lets a moment pass at the
// end of each turn, in which the other machine can take it.

#ifndef KESTROVA_PLATFORM_MACHINE_TURN_LINUX_H_
#define KESTROVA_PLATFORM_MACHINE_TURN_LINUX_H_

#include <sys/types.h>

#include <string>

#include "unique_fd-posix.h"

namespace platform {

// Where the queues of a user are kept: a folder that no other user can make
// or change in advance, on this machine's own disk. That is "kestrova" in the
// runtime folder (XDG_RUNTIME_DIR, or null where unset) where that is a
// folder of the user's own that only they may change, or else in the folder
// ".cache" of the user's home, made where missing, on the same terms. Empty,
// with *why set, where neither is.
std::string ChooseQueueFolder(const char* runtime, const std::string& home, std::string* why);

// The folder of this user's queues, as ChooseQueueFolder chooses it for
// XDG_RUNTIME_DIR and HOME; empty where there is none, which the run
// then says once on stderr.
std::string MachineQueueFolder();

// Waits for this machine's turn at the lock file with this identity, in the
// queues kept in folder. Returns the turn, or none where folder is empty,
// can't be made, isn't the user's own, or is open to others: someone else
// could then hold up the user's runs, and the run says once on stderr that it
// goes without a queue.
UniqueFd WaitForTurn(const std::string& folder, dev_t device, ino_t inode);

// Notes that another machine held the lock just now; errno stays as it was.
void NoteOtherMachine(int turn);

// Ends the turn, after a moment where another machine held the lock within the
// last second: the other machine then takes it before this machine's next run.
void EndTurn(UniqueFd turn);

}  // namespace platform

#endif  // KESTROVA_PLATFORM_MACHINE_TURN_LINUX_H_
