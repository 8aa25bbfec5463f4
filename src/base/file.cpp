#include "src/base/file.h"

#include "platform/fs.h"
#include "platform/guihost.h"

#include <string>

QV_MESSAGE(CannotOpenFile, "Cannot open file $1.")
QV_MESSAGE(CannotCloseFile, "Cannot close file $1.")
QV_MESSAGE(FileAccessError, "Error while accessing file $1.")
QV_MESSAGE(FileReadError, "Error while reading file $1.")
QV_MESSAGE(FileWriteError, "Error while writing file $1.")
QV_MESSAGE(SaveNoSpace, "Not enough space to write file\n$1.")
QV_MESSAGE(SaveReadOnly, "Cannot write file $1.\nThe file or its folder is write-protected.")
QV_MESSAGE(SaveIsFolder, "Cannot write file $1.\nA folder of that name is in the way.")
QV_MESSAGE(SaveNoFolder, "Cannot write file $1.\nThe folder does not exist.")
QV_MESSAGE(SaveNotRegular, "Cannot write file $1.\nIt is not a regular file but a device, a pipe or a socket.")
QV_MESSAGE(SaveLinkLoop, "Cannot write file $1.\nThe links that lead to it go round in a loop.")
QV_MESSAGE(SaveBrokenLink, "Cannot write file $1.\nA link on its way leads to a folder that does not exist.")
// Why files cannot be made in a folder.
QV_MESSAGE(FolderFileInTheWay, "A file stands where the folder, or a folder on its way, should be.")
QV_MESSAGE(FolderCannotBeMade, "It does not exist, and it cannot be made: the folder it would go in is write-protected.")
QV_MESSAGE(FolderWriteProtected, "The folder is write-protected.")
QV_MESSAGE(FolderNoSpace, "There is not enough space on the disk.")
QV_MESSAGE(FolderLinkLoop, "The links that lead to it go round in a loop.")
QV_MESSAGE(FolderFailed, "No file can be made in it.")
// Why a folder cannot be read.
QV_MESSAGE(FolderNotGiven, "No folder is named.")
QV_MESSAGE(FolderMissing, "It does not exist.")
QV_MESSAGE(FolderUnreadable, "Its permissions, or those of a folder on its way, do not let you read it.")
QV_MESSAGE(FolderReadFailed, "It cannot be read.")
// A home that is missing is a drive not mounted yet, or a link to one.
QV_MESSAGE(FolderHomeNotThere, "The folder $1 is not there (a drive not mounted yet?), and Volteon makes nothing in "
                               "its place.")
QV_MESSAGE(SaveWhereAMountMayHide, "The folder $1 is not there (a drive not mounted yet?).\n$2 would be saved in $3, "
                                   "where the drive may hide it once it is mounted.\nDo you want to save it there?")

namespace {

const char* const kExtensions[] = {"", "ens", "ism", "mdl", "wav", "aif", "map", "exe"};

TContentTypeTest contentTest = nullptr;

TStr Lowered(TStr s) {
  s.ToLower();
  return s;
}

int32_t LastIndexOf(const TStr& s, char c) {
  for (int32_t i = s.Length() - 1; i >= 0; --i)
    if (s[i] == c) return i;
  return -1;
}

// The type of a lower-case extension; ".aiff" is AIFF like ".aif".
int TypeOfExtension(const TStr& lower) {
  for (int t = 1; t <= 7; ++t)
    if (lower == TStr(kExtensions[t])) return t;
  if (lower == TStr("aiff")) return filetype::Aiff;
  return 0;
}

// Where the extension of the text's last name begins: its last ".", unless
// that dot begins the name. On Linux a name that begins with a dot is a
// hidden file's, and its first dot starts no extension: ".ens" is a name
// without an extension, as ".bashrc" is. -1 when there is none.
int32_t ExtensionDot(const TStr& text) {
  const int32_t dot = LastIndexOf(text, '.');
  return dot <= 0 || text[dot - 1] == '/' ? -1 : dot;
}

void ParseSpelled(const TStr& text, TStr* rest, int* type, TStr* spelled) {
  *type = 0;
  *rest = text;
  *spelled = TStr();
  int32_t dot = ExtensionDot(text);
  if (dot < 0) return;
  TStr suffix = text.Mid(dot + 1, text.Length() - dot - 1);
  int t = TypeOfExtension(Lowered(suffix));
  if (t == 0) return;
  *type = t;
  *rest = text.Mid(0, dot);
  *spelled = suffix;
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A path the other platform wrote: "\" becomes "/"; a leading drive ("C:"
// before a separator or alone) names the root. A full path of this system
// (beginning with "/") was written here and stays as it is.
TStr ToSlashes(const TStr& text) {
  const int32_t n = text.Length();
  if (n > 0 && text[0] == '/') return text;
  const bool isSep2 = n > 2 && (text[2] == '\\' || text[2] == '/');
  const bool drive = n >= 2 && IsLetter(text[0]) && text[1] == ':' && (n == 2 || isSep2);
  if (drive && n == 2) return TStr("/");
  std::string s;
  s.reserve(size_t(n));
  for (int32_t i = drive ? 2 : 0; i < n; ++i) s.push_back(text[i] == '\\' ? '/' : text[i]);
  return TStr(s);
}

void SplitSpelled(const TStr& path, TStr* folder, TStr* name, int* type, TStr* spelled) {
  TStr r;
  ParseSpelled(path, &r, type, spelled);
  *folder = TStr();
  *name = TStr();
  int32_t s = LastIndexOf(r, '/');
  if (s < 0) {
    *name = r;
    return;
  }
  const bool last = s == r.Length() - 1;
  if (*type == 0 && !last && platform::KindOf(r.Std()) != platform::EntryKind::File) {
    *folder = r;
    return;
  }
  *folder = s == 0 ? TStr("/") : r.Mid(0, s);
  *name = r.Mid(s + 1, r.Length() - s - 1);
}

TStr WithoutTrailingSeparator(TStr text) {
  if (text.Length() > 1 && text[text.Length() - 1] == '/') text = text.Mid(0, text.Length() - 1);
  return text;
}

std::vector<platform::FileDialogFilter> FiltersOf(int kind) {
  const platform::FileDialogFilter all{"All Files (*.*)", "*.*"};
  switch (kind) {
  case 1: return {{"Ensembles (*.ens)", "*.ens"}, all};
  case 2: return {{"Instruments (*.ism)", "*.ism"}, all};
  case 3: return {{"Macros (*.mdl)", "*.mdl"}, all};
  case 4: return {{"WAV Files (*.wav)", "*.wav"}, all};
  case 5: return {{"AIFF Files (*.aif)", "*.aif;*.aiff"}, all};
  case 6: return {{"Map Files (*.map)", "*.map"}, all};
  // Programs carry no extension here.
  case 7: return {{"Program Files", "*"}, all};
  case 8:
    return {{"Ensembles (*.ens)", "*.ens"},
            {"Structure Files (*.ens)(*.ism)(*.mdl)", "*.ens;*.ism;*.mdl"},
            {"Instruments (*.ism)", "*.ism"},
            {"Macros (*.mdl)", "*.mdl"},
            all};
  case 9:
    return {{"Audiofiles (*.wav)(*.aif)", "*.wav;*.aif;*.aiff"},
            {"WAV Files (*.wav)", "*.wav"},
            {"AIFF Files (*.aif)", "*.aif;*.aiff"},
            all};
  case 10:
    return {{"Samplefiles (*.map)(*.wav)(*.aif)", "*.map;*.wav;*.aif;*.aiff"},
            {"Map Files (*.map)", "*.map"},
            {"WAV Files (*.wav)", "*.wav"},
            {"AIFF Files (*.aif)", "*.aif;*.aiff"},
            all};
  default: return {};
  }
}

} // namespace

TStr FileTypeExtension(int type) { return (type >= 1 && type <= 7) ? TStr(kExtensions[type]) : TStr(); }

void ParseFileType(TStr text, TStr* rest, int* type) {
  TStr spelled;
  ParseSpelled(text, rest, type, &spelled);
}

void SplitPath(TStr path, TStr* folder, TStr* name, int* type) {
  TStr spelled;
  SplitSpelled(path, folder, name, type, &spelled);
}

void SetContentTypeTest(TContentTypeTest test) { contentTest = test; }

bool IsFullPath(const TStr& text) { return text.Length() > 0 && text[0] == '/'; }

TStr FromStoredPath(const TStr& stored) { return ToSlashes(stored); }

TStr ReferencedFolder(const TStr& base, const TStr& stored) {
  TStr full;
  if (IsFullPath(stored)) full = stored;
  else if (IsFullPath(base)) full = stored.IsEmpty() ? base : base + "/" + stored;
  else return TStr();
  return WithoutTrailingSeparator(FullPath(full));
}

TStr FullPath(const TStr& typed) {
  if (typed.IsEmpty()) return typed;
  std::string text = typed.Std();
  if (text[0] != '/') {
    const std::string here = platform::WorkingFolderPath();
    if (here.empty() || here[0] != '/') return TStr();
    text = here + "/" + text;
  }
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('/', pos);
    if (end == std::string::npos) end = text.size();
    const std::string part = text.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string full;
  for (const std::string& part : parts) full += "/" + part;
  if (full.empty()) return TStr("/");
  // "dir/" and "dir/." still say that a folder is meant.
  const bool folder = text.back() == '/' || text.ends_with("/.") || text.ends_with("/..");
  if (folder) full += "/";
  return TStr(full);
}

namespace {
// A pasted path often brings blanks with it (a line's indent, a space or a
// line end after it): a typed field means the text between them.
std::string WithoutBlanksAround(const std::string& text) {
  constexpr const char* kBlanks = " \t\r\n\v\f";
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// TypedFullPath of a text without blanks around it.
TStr HomeExpanded(const std::string& text) {
  if (text != "~" && text.rfind("~/", 0) != 0) return FullPath(TStr(text));
  std::string home = platform::HomeFolderPath();
  if (home.empty()) return TStr();
  // "~" is the folder itself, however $HOME ends.
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return FullPath(TStr(home + text.substr(1)));
}
} // namespace

TStr TypedFullPath(const TStr& typed) { return HomeExpanded(WithoutBlanksAround(typed.Std())); }

TStr TrimmedFolder(const TStr& folder) {
  std::string s = folder.Std();
  while (s.size() > 1 && (s.back() == '/' || s.back() == '\\')) s.pop_back();
  return TStr(s);
}

TStr TypedFolder(const TStr& typed) {
  // A blank that the separator dropped here leaves at the end is the
  // name's own: "a /" is the folder "a ".
  const TStr trimmed = TrimmedFolder(TStr(WithoutBlanksAround(typed.Std())));
  return trimmed.IsEmpty() ? TStr() : TrimmedFolder(HomeExpanded(trimmed.Std()));
}

TStr HomeNotThere(const TStr& folder) {
  const std::string home = TrimmedFolder(FullPath(TStr(platform::HomeFolderPath()))).Std();
  const std::string path = folder.Std();
  // The root is always there; a home that is the root holds every folder.
  if (home.empty() || home == "/" || (path != home && path.rfind(home + "/", 0) != 0)) return TStr();
  // A link that leads nowhere is a drive not mounted as well.
  if (platform::KindOf(home) == platform::EntryKind::Folder) return TStr();
  FolderHomeNotThere().SetParam(1, TStr(home));
  return FolderHomeNotThere().Expand();
}

namespace {
// The nearest folder that is there on the way to a home that is not (a drive
// not mounted yet): the drive may be mounted on it, or on a folder above it.
// Empty while the home is there, and when only the root is: nothing is
// mounted over the root.
std::string NearestToAHomeNotThere(const std::string& given) {
  if (given.empty()) return std::string();
  std::string path = TrimmedFolder(FullPath(TStr(given))).Std();
  if (path.empty() || path[0] != '/' || platform::KindOf(path) == platform::EntryKind::Folder) return std::string();
  while (path != "/" && platform::KindOf(path) != platform::EntryKind::Folder) {
    const size_t slash = path.rfind('/');
    path = slash == 0 ? std::string("/") : path.substr(0, slash);
  }
  return path == "/" ? std::string() : path;
}

// Whether a folder is `outer` or lies in it, however either is reached (a
// link to it, a link to a folder above it): known by what the folders are,
// not by their spelling.
bool LiesIn(const std::string& folder, const std::string& outer) {
  std::string path = folder;
  for (;;) {
    if (platform::SameFolder(path, outer)) return true;
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || path == "/") return false;
    path = slash == 0 ? std::string("/") : path.substr(0, slash);
  }
}

// A save dialog whose work folder lies in a home that is not there opens in
// the nearest folder that is. A file saved there, or in a folder in it,
// would lie under the drive once it is mounted, out of sight, and the next
// start would not find it: it is saved there only when the person agrees.
// The home is the user's, or the folder that holds the user's data folder
// (where the work folders are).
bool MayBeSavedThere(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return true;
  const std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
  for (const std::string& home : {platform::HomeFolderPath(), platform::UserDataFolderBase()}) {
    const std::string nearest = NearestToAHomeNotThere(home);
    if (nearest.empty() || !LiesIn(folder, nearest)) continue;
    constexpr int kYesNo = 2, kYes = 2;
    SaveWhereAMountMayHide().SetParam(1, TrimmedFolder(FullPath(TStr(home))));
    SaveWhereAMountMayHide().SetParam(2, TStr(path.substr(slash + 1)));
    SaveWhereAMountMayHide().SetParam(3, TStr(folder));
    return ShowMessage(&SaveWhereAMountMayHide(), kYesNo) == kYes;
  }
  return true;
}
} // namespace

bool InShippedLibrary(const TStr& folder) {
  const std::string library = TrimmedFolder(LibraryFolder()->GetFolder()).Std();
  const std::string path = TrimmedFolder(folder).Std();
  return !library.empty() && library != "/" && (path == library || path.rfind(library + "/", 0) == 0);
}

bool MaskMatches(const TStr& mask, const TStr& name) {
  if (mask == TStr("*.*") || mask == TStr("*")) return true;
  int32_t dot = ExtensionDot(name);
  if (mask == TStr("*.")) return dot < 0;
  if (dot < 0 || mask.Length() < 3) return false;
  TStr want = Lowered(mask.Mid(2, mask.Length() - 2));
  TStr have = Lowered(name.Mid(dot + 1, name.Length() - dot - 1));
  return have == want || (want == TStr("aif") && have == TStr("aiff"));
}

// ---------------------------------------------------------------- TFileName

void TFileName::Assign(const IBase& other) {
  const TFileName* o = dynamic_cast<const TFileName*>(&other);
  if (!o || o == this) return;
  folder_ = o->folder_;
  name_ = o->name_;
  type_ = o->type_;
  spelled_ = o->spelled_;
  spelledType_ = o->spelledType_;
  givenFolder_ = o->givenFolder_;
  takenFolder_ = o->takenFolder_;
  givenPath_ = o->givenPath_;
  takenPath_ = o->takenPath_;
}

bool TFileName::IsEqual(const IBase& other) const {
  const TFileName* o = dynamic_cast<const TFileName*>(&other);
  if (!o) return false;
  if (folder_ != o->folder_) return false;
  if (GetType() != o->GetType()) return false;
  return GetName(1) == o->GetName(1);
}

void TFileName::SetFolder(const TStr& folder) { folder_ = WithoutTrailingSeparator(folder); }

TStr TFileName::GetName(int withType) const {
  if (!withType || name_.IsEmpty()) return name_;
  if (spelledType_ >= 0 && spelled_.IsEmpty()) return name_; // written without extension: stays so
  if (spelledType_ == type_ && type_ != 0) return name_ + "." + spelled_;
  TStr ext = FileTypeExtension(type_);
  return ext.IsEmpty() ? name_ : name_ + "." + ext;
}

int TFileName::GetType() const {
  // The content test opens the file; a test that asks for the type again
  // meanwhile gets the stored one.
  static thread_local bool testing = false;
  if (type_ == 0 && contentTest && !testing && !name_.IsEmpty()) {
    TStr path = GetPath();
    if (platform::KindOf(path.Std()) == platform::EntryKind::File) {
      testing = true;
      int found = 0;
      try {
        found = contentTest(*this);
      } catch (...) {
        RecordCurrentException(); // an unreadable file simply has no type
      }
      testing = false;
      if (found != 0) {
        // The file keeps its name: a type found by content adds no extension.
        type_ = found;
        spelled_ = TStr();
        spelledType_ = found;
      }
    }
  }
  return type_;
}

TStr TFileName::Compose(const TStr& fileName) const {
  if (folder_.IsEmpty()) return fileName;
  if (fileName.IsEmpty()) return folder_;
  if (folder_[folder_.Length() - 1] == '/') return folder_ + fileName;
  return folder_ + "/" + fileName;
}

TStr TFileName::GetPath() const { return Compose(GetName(1)); }

TStr TFileName::LocatePath() const {
  const TStr composed = GetPath();
  if (composed.IsEmpty() || platform::EntryExists(composed.Std())) return composed;
  std::vector<TStr> candidates{composed};
  if (!name_.IsEmpty()) {
    const TStr ext = FileTypeExtension(type_);
    const bool bare = spelledType_ >= 0 && spelled_.IsEmpty();
    // A reference stored without its extension, by a writer that added it
    // when it opened the file.
    if (bare && !ext.IsEmpty()) candidates.push_back(Compose(name_ + "." + ext));
    // ".aif" and ".aiff" name the same kind of file: either spelling finds it.
    if (type_ == filetype::Aiff) {
      const bool long4 = !bare && spelledType_ == type_ && Lowered(spelled_) == TStr("aiff");
      candidates.push_back(Compose(name_ + (long4 ? TStr(".aif") : TStr(".aiff"))));
    }
  }
  for (size_t i = 1; i < candidates.size(); ++i)
    if (platform::EntryExists(candidates[i].Std())) return candidates[i];
  for (const TStr& c : candidates) {
    std::string found = platform::FindIgnoringCase(c.Std());
    if (!found.empty()) return TStr(found);
  }
  return composed;
}

void TFileName::Take(const TStr& folder, const TStr& name, int type, const TStr& spelled) {
  folder_ = folder;
  name_ = name;
  type_ = type;
  spelled_ = spelled;
  // Only a name has a spelling: a folder alone takes the type's extension
  // for a name given later.
  spelledType_ = name.IsEmpty() ? -1 : type;
}

void TFileName::SetPath(const TStr& path) {
  TStr folder, name, spelled;
  int type = 0;
  SplitSpelled(path, &folder, &name, &type, &spelled);
  Take(folder, name, type, spelled);
}

void TFileName::SetFilePath(const TStr& path) {
  // A file's path: its name stays with it, found or not.
  if (path.IsEmpty() || path[path.Length() - 1] == '/') {
    SetPath(path);
    return;
  }
  const int32_t s = LastIndexOf(path, '/');
  TStr name, spelled;
  int type = 0;
  ParseSpelled(s < 0 ? path : path.Mid(s + 1, path.Length() - s - 1), &name, &type, &spelled);
  Take(s < 0 ? TStr() : (s == 0 ? TStr("/") : path.Mid(0, s)), name, type, spelled);
}

void TFileName::SetStoredPath(const TStr& path) {
  SetFilePath(ToSlashes(path));
  givenPath_ = path;
  takenPath_ = GetPath();
}

TStr TFileName::GetStoredPath() const {
  const TStr path = GetPath();
  return path == takenPath_ ? givenPath_ : path;
}

void TFileName::SetFileName(const TStr& text) {
  TStr name, spelled;
  int type = 0;
  ParseSpelled(text, &name, &type, &spelled);
  Take(folder_, name, type, spelled);
}

void TFileName::CopyFolder(const IFileName* other) {
  if (other) folder_ = other->GetFolder();
}

int TFileName::RunDialog(bool save, const TStr& title, IFileName* memory, int kind) {
  platform::FileDialogRequest request;
  request.save = save;
  request.title = title.Std();
  request.filters = FiltersOf(kind);
  request.owner = platform::GetClientWindowHandle();
  // The open dialog starts where the memory last was; the save dialog only
  // when the name has no folder of its own.
  const bool useMemory = memory && (!save || folder_.IsEmpty());
  request.initialFolder = (useMemory ? memory->GetFolder() : folder_).Std();
  // A save goes to the work folder, as the start made it: one removed since,
  // or not made then because the home was not there, is made again now.
  if (save && useMemory) MakeWorkFolderAgain(memory->GetFolder());
  // A name without a type is proposed with the memory's type.
  const int ownType = type_;
  if (ownType == 0 && memory) type_ = memory->GetType();
  request.fileName = GetName(1).Std();
  type_ = ownType;
  if (save && kind >= 1 && kind <= 6) request.defaultExtension = kExtensions[kind];

  std::string chosen;
  // The host gives back the name the dialog asked about before it let an
  // existing file be replaced, its extension already added: nothing here
  // changes it, so the file written is the one the person agreed to.
  if (!platform::Host().FileDialog(request, chosen) || chosen.empty()) return 0;
  const TStr path = FullPath(TStr(chosen));
  // No: nothing is saved, as after Cancel; the work stays as it is.
  if (save && !MayBeSavedThere(path.Std())) return 0;
  SetPath(path);
  // The memory is the user's work folder: a file taken from the library
  // beside the program leaves it where it was, so that the next save never
  // starts in a folder the program only reads (and a clean build removes).
  if (memory && !InShippedLibrary(folder_)) memory->SetFolder(folder_);
  return 1;
}

int TFileName::OpenDialog(const TStr& title, IFileName* memory, int kind) { return RunDialog(false, title, memory, kind); }
int TFileName::SaveDialog(const TStr& title, IFileName* memory, int kind) { return RunDialog(true, title, memory, kind); }

int TFileName::Exists() const {
  TStr path = GetPath();
  return !path.IsEmpty() && platform::EntryExists(path.Std()) ? 1 : 0;
}

int TFileName::FolderExists() const {
  if (folder_.IsEmpty()) return 0;
  TFileName f;
  f.folder_ = WithoutTrailingSeparator(folder_);
  return platform::KindOf(f.GetPath().Std()) == platform::EntryKind::Folder ? 1 : 0;
}

int TFileName::Remove() {
  if (!Exists()) return 0;
  return platform::RemoveFile(GetPath().Std()) ? 1 : 0;
}

int TFileName::Rename(const IFileName* target) {
  if (!target || !Exists()) return 0;
  TFileName renamed;
  renamed.Assign(*this);
  renamed.name_ = target->GetName(0);
  renamed.type_ = target->GetType();
  if (const TFileName* t = dynamic_cast<const TFileName*>(target)) {
    renamed.spelled_ = t->spelled_;
    renamed.spelledType_ = t->spelledType_;
  } else {
    renamed.spelledType_ = -1;
  }
  TStr to = renamed.Compose(renamed.GetName(1));
  if (platform::MoveFile(GetPath().Std(), to.Std()) != platform::MoveResult::Moved) return 0;
  Assign(renamed);
  return 1;
}

int TFileName::Execute(const TStr& arguments) {
  std::vector<std::string> args;
  if (!arguments.IsEmpty()) args.push_back(arguments.Std());
  return platform::StartProgram(GetPath().Std(), args) ? 1 : 0;
}

TInOut* TFileName::Read(TInOut* s) {
  TStr folder, text;
  uint32_t stored = 0;
  s->ReadStr(folder).ReadStr(text).ReadULong(stored);
  SetFolder(ToSlashes(folder));
  // A stored folder with more than one trailing separator loses them all
  // here: otherwise every save and read of the file would take one more.
  while (folder_.Length() > 1 && folder_[folder_.Length() - 1] == '/') folder_ = WithoutTrailingSeparator(folder_);
  // The name text is one component, as the writer spelled it: "kick"
  // written with the type found in its content stays "kick".
  givenFolder_ = folder;
  takenFolder_ = folder_;
  SetFileName(text);
  if (type_ == 0 && stored >= 1 && stored <= 7) type_ = int(stored);
  return s;
}

TInOut* TFileName::Write(TInOut* s) const {
  s->WriteStr(folder_ == takenFolder_ ? givenFolder_ : folder_).WriteStr(GetName(1)).WriteULong(uint32_t(type_));
  return s;
}

IFileName* CreateFileName() { return new TFileName(); }

IFileName* CreateLocatedName(const IFileName& name) {
  auto* located = new TFileName();
  located->Assign(name);
  const TStr path = name.LocatePath();
  if (path != name.GetPath()) {
    const int type = name.GetType();
    located->SetFilePath(path);
    if (located->GetType() == 0) located->SetType(type);
  }
  return located;
}

// ---------------------------------------------------------------- TFile

TFile::TFile() : name_(CreateFileName()) {}

TFile::~TFile() {
  DestructorBody([this] { Close(); });
}

void TFile::Open(const IFileName* name, int mode) {
  Close();
  TStr path = name ? name->GetPath() : TStr();
  int fd = path.IsEmpty() ? -1 : platform::OpenFd(path.Std(), platform::OpenMode(mode));
  if (fd < 0) {
    CannotOpenFile().SetParam(1, path);
    ThrowError(&CannotOpenFile());
  }
  fd_ = fd;
  name_->Assign(*name);
}

void TFile::OpenRead(const IFileName* name) { Open(name, int(platform::OpenMode::Read)); }
void TFile::OpenWrite(const IFileName* name) { Open(name, int(platform::OpenMode::Write)); }
void TFile::OpenReadWrite(const IFileName* name) { Open(name, int(platform::OpenMode::ReadWrite)); }

void TFile::Close() {
  if (fd_ < 0) return;
  // The descriptor is released even when closing reports an error (for
  // example a write that a network file system could not complete).
  int fd = fd_;
  fd_ = -1;
  if (!platform::CloseFd(fd)) {
    CannotCloseFile().SetParam(1, GetPath());
    ThrowError(&CannotCloseFile());
  }
}

TStr TFile::GetPath() const { return name_->GetPath(); }

TStr TFile::GetReferenceFolder() const {
  if (IsReferenceFolderSet()) return TInOut::GetReferenceFolder();
  // A file opened by a relative name lies where that name was taken from.
  const TStr full = FullPath(name_->GetPath());
  const int32_t s = LastIndexOf(full, '/');
  if (s < 0) return TStr();
  return s == 0 ? TStr("/") : full.Mid(0, s);
}

uint32_t TFile::Tell() {
  int64_t p = fd_ < 0 ? -1 : platform::TellFd(fd_);
  if (p < 0 || p > int64_t(UINT32_MAX)) {
    FileAccessError().SetParam(1, GetPath());
    ThrowError(&FileAccessError());
  }
  return uint32_t(p);
}

void TFile::Seek(int32_t position) {
  if (fd_ < 0 || position < 0 || platform::SeekFd(fd_, position) < 0) {
    FileAccessError().SetParam(1, GetPath());
    ThrowError(&FileAccessError());
  }
}

void TFile::Write(const void* data, uint32_t count) {
  if (count == 0) return;
  if (fd_ < 0 || !platform::WriteFd(fd_, data, count)) {
    FileWriteError().SetParam(1, GetPath());
    ThrowError(&FileWriteError());
  }
}

uint32_t TFile::Read(void* data, uint32_t count) {
  if (count == 0) return 0;
  int64_t n = fd_ < 0 ? -1 : platform::ReadFd(fd_, data, count);
  if (n < 0) RaiseReadError();
  return uint32_t(n);
}

int64_t TFile::Remaining() const {
  if (fd_ < 0) return -1;
  int64_t size = platform::SizeFd(fd_), pos = platform::TellFd(fd_);
  if (size < 0 || pos < 0) return -1;
  return size > pos ? size - pos : 0;
}

void TFile::RaiseReadError() {
  FileReadError().SetParam(1, GetPath());
  ThrowError(&FileReadError());
}

IFile* CreateFileObject() { return new TFile(); }

// ---------------------------------------------------------------- searches

namespace {

class TFileSearch : public TBase, public virtual IFileSearch {
public:
  explicit TFileSearch(const IFileName* pattern);
  int Next(IFileName* out) override;

private:
  static constexpr int kMaxLevels = 100;
  struct TLevel {
    std::vector<platform::FolderEntry> entries;
    size_t index = 0;
    bool folders = true; // listing the subfolders (else the matching entries)
  };
  void Leave();

  std::vector<TLevel> levels_;
  int level_ = 0;       // -1 once the walk is over
  TStr folder_;         // the current level's folder, with a trailing "/"
  TStr mask_;
  bool startPending_ = true;
};

TFileSearch::TFileSearch(const IFileName* pattern) {
  mask_ = TStr("*.") + FileTypeExtension(pattern ? pattern->GetType() : 0);
  TFileName start;
  if (pattern) start.SetFolder(pattern->GetFolder());
  TStr folder = start.GetPath();
  // Without a folder there is nothing to list (never the whole file system).
  if (folder.IsEmpty()) {
    level_ = -1;
    return;
  }
  folder_ = folder[folder.Length() - 1] == '/' ? folder : folder + "/";
}

void TFileSearch::Leave() {
  levels_.pop_back();
  --level_;
  TStr f = WithoutTrailingSeparator(folder_);
  int32_t s = LastIndexOf(f, '/');
  folder_ = s >= 0 ? f.Mid(0, s + 1) : TStr();
}

int TFileSearch::Next(IFileName* out) {
  if (level_ < 0) return 0;
  if (startPending_) {
    startPending_ = false;
    levels_.emplace_back();
    // A folder that cannot be listed ends like an empty one.
    platform::ListFolder(folder_.Std(), levels_.back().entries);
  }
  TLevel& level = levels_.back();
  if (level.folders) {
    while (level.index < level.entries.size()) {
      const platform::FolderEntry& e = level.entries[level.index++];
      // Links to folders are not entered: they could lead back up the tree.
      if (!e.folder || e.link || level_ + 1 >= kMaxLevels) continue;
      // A folder entry always has type 0, whatever its name looks like, so a
      // caller can count the levels.
      out->SetFolder(TStr());
      out->SetName(TStr(e.name));
      out->SetType(0);
      ++level_;
      folder_ += TStr(e.name) + "/";
      startPending_ = true;
      return 1;
    }
    level.folders = false;
    level.index = 0;
  }
  while (level.index < level.entries.size()) {
    const platform::FolderEntry& e = level.entries[level.index++];
    if (!MaskMatches(mask_, TStr(e.name))) continue;
    out->SetFolder(folder_);
    out->SetFileName(TStr(e.name));
    return 1;
  }
  Leave();
  return 0;
}

} // namespace

IFileSearch* CreateFileSearch(const IFileName* pattern) { return new TFileSearch(pattern); }

// ---------------------------------------------------------------- folders

namespace {

struct TFolders {
  TFileName temp, program, ensembles, instruments, macros, library;
  bool made = false;
};

TStr& ProgramPathOverride() {
  static TStr path;
  return path;
}

void Place(TFolders& f) {
  std::string program = ProgramPathOverride().IsEmpty() ? platform::ProgramPath() : ProgramPathOverride().Std();
  size_t slash = program.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : (slash == 0 ? "/" : program.substr(0, slash));
  f.program.SetFolder(TStr(folder));
  // The program lies in a subfolder ("bin") of the installation folder.
  size_t up = folder.rfind('/');
  std::string install = up == std::string::npos ? std::string() : folder.substr(0, up + 1);
  f.ensembles.SetFolder(TStr(install + "Library/Ensembles"));
  f.instruments.SetFolder(TStr(install + "Library/Instruments"));
  f.macros.SetFolder(TStr(install + "Library/Macros"));
  f.library.SetFolder(TStr(install + "Library"));
}

TFolders& Folders() {
  // Never destroyed: callers may hold the objects until the very end.
  static TFolders* f = new TFolders;
  if (!f->made) {
    f->made = true;
    f->temp.SetFolder(SystemTempFolder());
    Place(*f);
  }
  return *f;
}

} // namespace

IFileName* TempFolder() { return &Folders().temp; }
TStr SystemTempFolder() { return TStr(platform::TempFolderPath()); }
IFileName* ProgramFolder() { return &Folders().program; }
IFileName* EnsembleLibraryFolder() { return &Folders().ensembles; }
IFileName* InstrumentLibraryFolder() { return &Folders().instruments; }
IFileName* MacroLibraryFolder() { return &Folders().macros; }
IFileName* LibraryFolder() { return &Folders().library; }

void OverrideProgramPath(const TStr& programPath) {
  ProgramPathOverride() = programPath;
  Place(Folders());
}

namespace {
// One of the user's folders: the data folder, then the part below it.
IFileName* UserFolder(IFileName* slot, const char* below) {
  const std::string data = platform::UserDataFolderPath();
  slot->SetFolder(TStr(data.empty() ? std::string() : data + "/" + below));
  return slot;
}
} // namespace

IFileName* UserLibraryFolder() {
  static TFileName* f = new TFileName; // never destroyed, as the folders above
  return UserFolder(f, "Library");
}
IFileName* UserEnsembleFolder() {
  static TFileName* f = new TFileName;
  return UserFolder(f, "Library/Ensembles");
}
IFileName* UserInstrumentFolder() {
  static TFileName* f = new TFileName;
  return UserFolder(f, "Library/Instruments");
}
IFileName* UserMacroFolder() {
  static TFileName* f = new TFileName;
  return UserFolder(f, "Library/Macros");
}

int MakeFolders(const TStr& folder) { return !folder.IsEmpty() && platform::MakeFolders(folder.Std()) ? 1 : 0; }

int MakeUserFolder(const TStr& folder) {
  const std::string base = platform::UserDataFolderBase();
  if (!base.empty() && platform::KindOf(base) != platform::EntryKind::Folder) return 0;
  return MakeFolders(folder);
}

int MakeWorkFolderAgain(const TStr& folder) {
  const std::string base = platform::UserDataFolderBase();
  const std::string path = WithoutTrailingSeparator(folder).Std();
  if (base.empty() || path.empty() || platform::KindOf(path) != platform::EntryKind::Missing) return 0;
  const std::string inside = base.back() == '/' ? base : base + "/";
  if (path.compare(0, inside.size(), inside) != 0) return 0;
  return MakeUserFolder(TStr(path));
}

namespace {
// What a folder's trouble says; `otherwise` for a failure without a known cause.
TStr TroubleText(platform::FolderTrouble trouble, TParamStr& otherwise) {
  switch (trouble) {
  case platform::FolderTrouble::None: return TStr();
  case platform::FolderTrouble::FileInTheWay: return FolderFileInTheWay().Expand();
  case platform::FolderTrouble::CannotMake: return FolderCannotBeMade().Expand();
  case platform::FolderTrouble::WriteProtected: return FolderWriteProtected().Expand();
  case platform::FolderTrouble::NoSpace: return FolderNoSpace().Expand();
  case platform::FolderTrouble::LinkLoop: return FolderLinkLoop().Expand();
  case platform::FolderTrouble::Missing: return FolderMissing().Expand();
  case platform::FolderTrouble::Unreadable: return FolderUnreadable().Expand();
  case platform::FolderTrouble::Failed: break;
  }
  return otherwise.Expand();
}
} // namespace

TStr MakeFolderForFiles(const TStr& folder, TFoldersMade* made) {
  return TroubleText(platform::MakeFolderForFiles(folder.Std(), made ? made->List() : nullptr), FolderFailed());
}

TStr FolderToRead(const TStr& folder, bool make, TFoldersMade* made) {
  if (folder.IsEmpty()) return FolderNotGiven().Expand();
  return TroubleText(platform::FolderToRead(folder.Std(), make, made ? made->List() : nullptr), FolderReadFailed());
}

TFoldersMade::~TFoldersMade() {
  // The innermost first; one that holds something by now (another program
  // wrote in it meanwhile) stays, and so do the folders around it.
  for (auto it = made_.rbegin(); it != made_.rend(); ++it) platform::RemoveEmptyFolder(*it);
}

void ReplaceFileBytes(const TStr& path, const std::vector<uint8_t>& bytes, const TStr& backupPrefix) {
  platform::ReplaceOptions options;
  options.backupPrefix = backupPrefix.Std();
  platform::ReplaceReport report;
  const platform::WriteError e =
      platform::ReplaceFile(path.Std(), std::string(bytes.begin(), bytes.end()), options, &report);
  TParamStr* message = nullptr;
  switch (e) {
  case platform::WriteError::None: return;
  case platform::WriteError::NoSpace: message = &SaveNoSpace(); break;
  case platform::WriteError::ReadOnly: message = &SaveReadOnly(); break;
  case platform::WriteError::IsFolder: message = &SaveIsFolder(); break;
  case platform::WriteError::Missing: message = &SaveNoFolder(); break;
  case platform::WriteError::Failed: message = &FileWriteError(); break;
  case platform::WriteError::NotRegular: message = &SaveNotRegular(); break;
  case platform::WriteError::LinkLoop: message = &SaveLinkLoop(); break;
  case platform::WriteError::BrokenLink: message = &SaveBrokenLink(); break;
  }
  // The file that could not be made: the one the links name, or its backup.
  message->SetParam(1, report.failed.empty() ? path : TStr(report.failed));
  ThrowError(message);
}

TStr BackupPathFor(const TStr& path, const TStr& prefix) {
  return TStr(platform::BackupPathFor(path.Std(), prefix.Std()));
}
