// The note of the temporary folders in which copies of the program keep, or
// kept, their undo folders: a file of its own beside the settings file,
// which every start reads. The temporary folder a start uses is the one the
// settings name now; a copy that went on working in another (one chosen
// before another copy chose a new one) would be looked for nowhere after a
// crash without it. It lies with the settings, not in the system's
// temporary folder, which a restart after a power cut may empty while a
// chosen folder keeps the work.
//
// Copies note and prune it at once: each change is made under a lock on a
// file beside it and put in place through a temporary file, so no copy's
// entry is lost and no reader ever sees half a note. A folder that holds no
// undo folder any more is dropped by the next change; one that cannot be
// looked into (a folder on a disk not mounted) is kept, since it may hold
// work. A disk's own mount point, empty while the disk is not mounted, is
// dropped as any empty folder is. The note holds at most kMostFolders
// folders.
#pragma once

#include "src/base/str.h"

#include <cstddef>
#include <string>
#include <vector>

namespace tempnote {

inline constexpr const char* kFileName = "Temporary folders";
inline constexpr size_t kMostFolders = 64;

// The note's path: beside the settings file of the open key; empty while no
// key is open (tools and tests that keep no settings).
std::string Path();
// The folders noted, the earliest noted first; none when there is no note
// or it cannot be read. An entry damaged on the disk is passed over.
std::vector<std::string> Folders();
// Notes a folder (a full path, as the program keeps it) whose undo folders
// start with `runPrefix`, and drops the folders that hold none any more.
// Empty when the folder is noted (or no key is open); else why it could not
// be, as a sentence for the user: the note cannot be written (a home that is
// not there, a full disk), or it holds kMostFolders folders that may all
// hold work.
TStr Add(const std::string& folder, const std::string& runPrefix);
// Drops the folders that hold no undo folder any more; the note goes when
// none is left. Nothing is made when there is no note.
void Tidy(const std::string& runPrefix);

} // namespace tempnote
