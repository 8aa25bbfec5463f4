#include "src/audio/soundref.h"

IFileName* CreateReferencedName(const IFileName& stored, const TStr& folder) {
  IFileName* name = CreateFileName();
  name->Assign(stored);
  name->SetFolder(ReferencedFolder(folder, stored.GetFolder()));
  return name;
}

bool IsFileOfItsOwn(const IFileName& name) { return IsFullPath(name.GetFolder()) && name.Exists(); }

TSoundReference::TSoundReference() : stored_(CreateFileName()) {}

void TSoundReference::Take(const IFileName& stored, const TStr& folder) {
  stored_->Assign(stored);
  folder_ = ReferencedFolder(folder, TStr());
}

void TSoundReference::Forget() {
  stored_->Assign(*EPtr<IFileName>(CreateFileName()));
  folder_ = TStr();
}

const IFileName& TSoundReference::ForFolder(const IFileName& file, const TStr& folder) const {
  if (stored_->GetName(0).IsEmpty()) return file;
  // A full path names its file from anywhere; a relative one only from the
  // folder it was read from. A reference that had no folder to be read from
  // names no file here: it goes on as it was read.
  if (IsFullPath(stored_->GetFolder()) || !IsFullPath(file.GetFolder())) return *stored_;
  const TStr written = ReferencedFolder(folder, TStr());
  return !written.IsEmpty() && written == folder_ ? *stored_ : file;
}
