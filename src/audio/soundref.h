// How a stored file (an ensemble, an instrument, a macro, a sample map)
// names a sound: the sound's file is found from the folder of the file that
// holds the reference, and the reference is written back so that the file
// written finds the same sound again.
#pragma once

#include "src/base/file.h"
#include "src/base/tools.h"

// The file a reference names when it was read from a file in `folder`: a
// relative reference is taken from that folder (never from the working
// folder), a full one stays; the name keeps the reference's spelling. A
// relative reference without a folder to be read from names no file: its
// name keeps no folder, which IsFileOfItsOwn answers false for.
IFileName* CreateReferencedName(const IFileName& stored, const TStr& folder);

// Whether a sound's name names a file of this system that exists: a name
// without a full path never does (it is never looked for in the working
// folder).
bool IsFileOfItsOwn(const IFileName& name);

// The reference a sound was read by, kept for writing it back.
class TSoundReference {
public:
  TSoundReference();
  // The reference as read, and the folder of the file it was read from.
  void Take(const IFileName& stored, const TStr& folder);
  // The sound now names another file (chosen, located or saved elsewhere):
  // what was read names it no longer.
  void Forget();
  // What a file written in `folder` stores for the sound whose file is
  // `file`: the reference as it was read, spelling and "\" and all (its
  // Write and GetStoredPath give the stored text back), when it names
  // the same file from there (a full path, or a file written in the folder
  // it was read from); otherwise the file's full path.
  const IFileName& ForFolder(const IFileName& file, const TStr& folder) const;

private:
  EPtr<IFileName> stored_; // an empty name: none
  TStr folder_;
};
