// Files, file names, folder searches and the process-wide folders.
//
// A file name is kept as folder, name and file type; the path is composed on
// demand with "/" as the separator. A name is the file it names on this
// system, case and all: "Song.ens" and "song.ens" are two files, and "\" is
// a character like any other. Only paths read from stored files, which the
// other platform may have written, have their "\" and drive letters turned
// into "/" paths (SetStoredPath, Read), and only a file such a reference
// names and that is only read is looked for in another spelling
// (LocatePath): never a file that is written, removed or renamed.
#pragma once

#include "src/base/inout.h"
#include "src/base/tools.h"

#include <cstdint>
#include <vector>

// File types: one numbering for names, extensions and dialog kinds.
namespace filetype {
inline constexpr int None = 0;       // no known type; also folders
inline constexpr int Ensemble = 1;   // "ens"
inline constexpr int Instrument = 2; // "ism"
inline constexpr int Macro = 3;      // "mdl"
inline constexpr int Wav = 4;        // "wav"
inline constexpr int Aiff = 5;       // "aif" (".aiff" is recognised too)
inline constexpr int Map = 6;        // "map"
inline constexpr int Program = 7;    // "exe"
} // namespace filetype

// The extension of a type 1-7 ("ens" ...), empty for any other.
TStr FileTypeExtension(int type);

// The spelling of a name. A name parsed from a file's name as it was written
// (SetPath, SetStoredPath, SetFileName, Read, a dialog's choice, a search)
// keeps the name exactly as written:
// - "Piano.WAV" gives back "Piano.WAV" while its type stays WAV; a type set
//   later replaces the extension by the type's own ("Piano.aif" for AIFF);
// - a name written without a known extension ("song", "kick v1.2",
//   "Mix 2.0", "notes.txt", a sound whose type was found by its content)
//   stays exactly so whatever type is set or read later: "song" given the
//   ensemble type is still the file "song", never "song.ens".
// SetName keeps that spelling for the new name (a sibling "Backup of song"
// of "song"). A name made with SetName alone, never parsed, gets the type's
// extension ("Untitled" + ensemble gives "Untitled.ens").
class IFileName : public virtual IBase {
public:
  virtual TStr GetFolder() const = 0;
  // A folder of this system: removes one trailing separator (the root "/"
  // stays) and stores the rest as it stands ("\" is part of a name).
  virtual void SetFolder(const TStr& folder) = 0;
  // With withType and a name: the name with its extension as the spelling
  // above says; otherwise the plain name.
  virtual TStr GetName(int withType) const = 0;
  // The plain name, without extension; the spelling stays (see above).
  virtual void SetName(const TStr& name) = 0;
  // The stored type; a type 0 of an existing file is found by its content
  // (when a content test is installed) and kept, adding no extension.
  virtual int GetType() const = 0;
  // Sets the type; what it does to the name's spelling is said above.
  virtual void SetType(int type) = 0;
  // The composed path, exactly: folder + "/" + GetName(1). Every write,
  // removal, rename and shown name uses this path.
  virtual TStr GetPath() const = 0;
  // A path of this system (a dialog's choice, the command line, the
  // settings file): split at the last "/" into folder, name and type; "\"
  // is a character of a name and no drive letter is known. A path without
  // a known extension names a folder unless it names an existing file.
  virtual void SetPath(const TStr& path) = 0;
  // A path of this system that names a file, whether it exists or not (the
  // ensemble a note, a setting or the recent list names, which may be gone):
  // the last component is the file's name as written, "\" and all; a text
  // ending in "/" names a folder. Otherwise as SetPath.
  virtual void SetFilePath(const TStr& path) = 0;
  // A file's path read from a stored file (a tape's sound, a sample map or a
  // sound named in an old record), which the other platform may have
  // written: a text that is not a full path of this system (not beginning
  // with "/") has its "\" turned into "/" and a leading drive ("C:" before a
  // separator, or alone) taken as the root; a full path of this system stays
  // as it is, "\" and all. Then as SetFilePath.
  virtual void SetStoredPath(const TStr& path) = 0;
  // The text SetStoredPath was given, byte for byte, while the name still
  // names what that text was taken as; otherwise GetPath. A file written
  // keeps a reference as the file it was read from stored it.
  virtual TStr GetStoredPath() const = 0;
  // The path to read a file that a stored reference names (a sound or a map
  // named in an ensemble made on the other platform), first found of:
  // GetPath when it exists; the same name with the type's extension when the
  // reference has none ("Drum" stored as AIFF finds "Drum.aif"), and for
  // AIFF the other of ".aif" and ".aiff"; each of these found on disk
  // without regard to case; else GetPath. Only for reading: never for a file
  // that is written, removed, renamed or kept as a document's own file.
  virtual TStr LocatePath() const = 0;
  virtual void CopyFolder(const IFileName* other) = 0;
  // The standard dialogs; kind 0-10 selects the type list. 1 when a file was
  // chosen (the name takes it, the memory its folder unless that lies in the
  // library beside the program: InShippedLibrary), 0 when cancelled.
  virtual int OpenDialog(const TStr& title, IFileName* memory, int kind) = 0;
  virtual int SaveDialog(const TStr& title, IFileName* memory, int kind) = 0;
  // 1 when an entry named GetPath exists, exactly as spelled.
  virtual int Exists() const = 0;
  // 1 when the folder is a folder that exists (exactly as spelled).
  virtual int FolderExists() const = 0;
  // Deletes the file when it exists; 1 when it was deleted.
  virtual int Remove() = 0;
  // Renames the file within its folder to the target's name and type; an
  // existing file of that name is never replaced. 1 when moved (the name then
  // follows), 0 when nothing changed.
  virtual int Rename(const IFileName* target) = 0;
  // Starts the program with the arguments as one argument (none when empty),
  // directly, without a shell. 1 when it started.
  virtual int Execute(const TStr& arguments) = 0;
  // The file-name record: folder, name with extension, type. Write puts
  // GetName(1) as the name, so a name written without extension ("kick", a
  // WAV by content) reads back as "kick" with its type. Read takes the folder
  // as a stored path (SetStoredPath's rule), the name text as written, and
  // the stored type when the text has no known extension. Write puts the
  // folder text Read took, byte for byte ("Samples\Drums"), while the name
  // still has the folder that text was taken as.
  virtual TInOut* Read(TInOut* s) = 0;
  virtual TInOut* Write(TInOut* s) const = 0;
  // Name and type from a file's name such as "Piano.WAV", keeping the
  // extension as spelled there.
  virtual void SetFileName(const TStr& text) = 0;
};

class TFileName : public TBase, public virtual IFileName {
public:
  TFileName() = default;
  void Assign(const IBase& other) override;
  // Equal when both name the same file on this system: the same folder and
  // the same name, byte for byte, and the same type.
  bool IsEqual(const IBase& other) const override;

  TStr GetFolder() const override { return folder_; }
  void SetFolder(const TStr& folder) override;
  TStr GetName(int withType) const override;
  void SetName(const TStr& name) override { name_ = name; }
  int GetType() const override;
  void SetType(int type) override { type_ = type; }
  TStr GetPath() const override;
  void SetPath(const TStr& path) override;
  void SetFilePath(const TStr& path) override;
  void SetStoredPath(const TStr& path) override;
  TStr GetStoredPath() const override;
  TStr LocatePath() const override;
  void CopyFolder(const IFileName* other) override;
  int OpenDialog(const TStr& title, IFileName* memory, int kind) override;
  int SaveDialog(const TStr& title, IFileName* memory, int kind) override;
  int Exists() const override;
  int FolderExists() const override;
  int Remove() override;
  int Rename(const IFileName* target) override;
  int Execute(const TStr& arguments) override;
  TInOut* Read(TInOut* s) override;
  TInOut* Write(TInOut* s) const override;
  void SetFileName(const TStr& text) override;

private:
  TStr Compose(const TStr& fileName) const;
  void Take(const TStr& folder, const TStr& name, int type, const TStr& spelled);
  int RunDialog(bool save, const TStr& title, IFileName* memory, int kind);

  TStr folder_;
  TStr name_;
  mutable int type_ = 0;
  // The extension as written in the parsed text (empty: written without a
  // known extension, kept whatever the type), used while the type is still
  // spelledType_; spelledType_ -1: never parsed, the type's extension.
  mutable TStr spelled_;
  mutable int spelledType_ = -1;
  // The text a stored file gave (Read's folder, SetStoredPath's path) and
  // what it was taken as here: the text is written back while the name
  // still says what it was taken as.
  TStr givenFolder_, takenFolder_;
  TStr givenPath_, takenPath_;
};

class IFile : public virtual TInOut, public virtual IBase {
public:
  // Each open closes the file first. A failure raises "Cannot open file $1.".
  virtual void OpenRead(const IFileName* name) = 0;      // an existing file (never a folder)
  virtual void OpenWrite(const IFileName* name) = 0;     // created or truncated
  virtual void OpenReadWrite(const IFileName* name) = 0; // created when missing
  virtual void Close() = 0;
  virtual TStr GetPath() const = 0;
  virtual uint32_t Tell() = 0;
  virtual void Seek(int32_t position) = 0;
  // Writes every byte or raises "Error while writing file $1.".
  virtual void Write(const void* data, uint32_t count) = 0;
  // Up to count bytes; fewer only at the end of the file.
  virtual uint32_t Read(void* data, uint32_t count) = 0;
  virtual int IsOpen() const = 0;
};

class TFile : public TBase, public virtual IFile {
public:
  TFile();
  ~TFile() override;
  void OpenRead(const IFileName* name) override;
  void OpenWrite(const IFileName* name) override;
  void OpenReadWrite(const IFileName* name) override;
  void Close() override;
  TStr GetPath() const override;
  uint32_t Tell() override;
  void Seek(int32_t position) override;
  void Write(const void* data, uint32_t count) override;
  uint32_t Read(void* data, uint32_t count) override;
  int IsOpen() const override { return fd_ >= 0; }

  void RawWrite(const void* buffer, uint32_t count) override { Write(buffer, count); }
  uint32_t RawRead(void* buffer, uint32_t count) override { return Read(buffer, count); }
  int64_t Remaining() const override;
  [[noreturn]] void RaiseReadError() override;
  // The folder of the file last opened (a full path), unless one was set.
  TStr GetReferenceFolder() const override;

private:
  void Open(const IFileName* name, int mode);
  int fd_ = -1;
  EPtr<IFileName> name_;
};

// A walk through a folder tree. In each folder: its subfolders first (each
// delivered with type 0 and no folder, then its whole tree, then an answer
// 0), then the entries matching the mask (delivered with their folder), then
// an answer 0 for the folder itself. After the final 0 it keeps answering 0.
class IFileSearch : public virtual IBase {
public:
  virtual int Next(IFileName* out) = 0;
};

// Masks of a search: "*." + the pattern's extension. "*.*" matches every
// name, "*." the names without an extension, "*.wav" the names with that
// extension (without regard to case; "*.aif" also ".aiff"). The dot that
// begins a hidden file's name begins no extension: "*.wav" does not match
// ".wav", and "*." does.
bool MaskMatches(const TStr& mask, const TStr& name);

IFileName* CreateFileName();
inline IFileName* CastToFileName(IBase* object) { return CastTo<IFileName>(object); }
IFile* CreateFileObject();
inline IFile* CastToFile(IBase* object) { return CastTo<IFile>(object); }
// A search over the pattern's folder for entries of the pattern's type. A
// pattern without a folder lists nothing. At most 100 folder levels are
// entered; symbolic links to folders are never entered.
IFileSearch* CreateFileSearch(const IFileName* pattern);

// Replaces the file at the path by the bytes through a temporary file in the
// same folder, so the path always holds the whole old or the whole new file.
// A path that is a link is written through it: the file it names is
// replaced, the link stays. With a backup prefix, the old content is kept
// beside that file as well, as the prefix + its name (shortened to fit a
// name). A failure leaves the old file and raises a message that names the
// file that could not be made and says what happened: a full disk, a
// write-protected file or folder, a folder in the way, a missing folder, a
// device or a pipe in the file's place, a link that cannot be followed.
void ReplaceFileBytes(const TStr& path, const std::vector<uint8_t>& bytes, const TStr& backupPrefix = TStr());
// Where ReplaceFileBytes with that prefix keeps the backup of the file the
// path names; empty when its links cannot be followed.
TStr BackupPathFor(const TStr& path, const TStr& prefix);

// A name a user gave on this system (the command line, a dialog, a folder
// typed in Preferences) as a full path: a relative name is taken from the
// process's working folder, and ".", ".." and repeated "/" are resolved by
// the text alone (links are not followed; the root's ".." is the root). "\"
// is an ordinary character. A trailing "/" stays. Empty stays empty, and so
// does a relative name when the working folder cannot be known.
TStr FullPath(const TStr& typed);
// A path typed into a field of the program, taken as a shell takes it: the
// blanks around it (spaces, tabs, line ends, as a paste brings them) go,
// blanks within stay; "~" alone or followed by "/" is the user's home
// folder; then FullPath. A "~" anywhere else ("~user", "a/~") is part of a
// name. Empty when the home folder cannot be known, and for a text of
// blanks only.
TStr TypedFullPath(const TStr& typed);
// A folder's path without the separators, "/" or "\", that end it (the root
// stays "/"): the folder as the program keeps and compares it.
TStr TrimmedFolder(const TStr& folder);
// The folder a text typed as a folder names, as the program checks, keeps
// and uses it: the blanks around it dropped, then the separators that end
// it ("scratch\" is the folder scratch, as a folder typed with a trailing
// "\" on the other platform is), then TypedFullPath ("~", the working
// folder, "." and ".."), without a separator at its end. Empty, and a text
// of blanks only, stays empty: no folder is named.
TStr TypedFolder(const TStr& typed);
// Why nothing may be made for a folder (a full path): it is the user's home
// folder or lies in it, and the home is not there (a drive not mounted yet,
// or a link to one), so a folder made would stand in its place. A sentence
// for the user naming the home; empty when the home is there or the folder
// lies elsewhere.
TStr HomeNotThere(const TStr& folder);
// Whether a folder is the library beside the program (LibraryFolder) or
// lies in it: the program only reads there, an installed program cannot
// write there, and a clean build of the build tree removes it.
bool InShippedLibrary(const TStr& folder);
// Whether the text is a full path of this system (it begins with "/").
bool IsFullPath(const TStr& text);
// The folder that a file name's folder, as a stored file holds it, names
// when the file that holds it lies in `base`: a relative folder (or none)
// is taken from `base`, never from the working folder; a full path stays.
// "." and ".." are resolved by the text, and no trailing "/" is kept (the
// root stays "/"). Empty when the folder is relative and `base` is not a
// full path: then the name names no file at all.
TStr ReferencedFolder(const TStr& base, const TStr& stored);
// The stored text as a path of this system (SetStoredPath's rule).
TStr FromStoredPath(const TStr& stored);
// A copy of the name that names the file its LocatePath finds, with the
// name's type: to open, for reading, a file a stored reference names.
IFileName* CreateLocatedName(const IFileName& name);

// Splits a name's text at its last "." when the suffix is a known extension
// and the dot does not begin the name (".ens" is a hidden file's name).
void ParseFileType(TStr text, TStr* rest, int* type);
// Splits a path of this system into folder, name and type. A path without a
// known type names a folder, unless it names an existing file (programs have
// no extension).
void SplitPath(TStr path, TStr* folder, TStr* name, int* type);

// Installed by the sound-file layer: the type of an existing file found by
// its content (4 WAV, 5 AIFF), or 0. Must not throw.
using TContentTypeTest = int (*)(const IFileName& name);
void SetContentTypeTest(TContentTypeTest test);

// Process-wide folders, made on first use; never delete them.
// The folder for temporary files starts as the system's; the application
// moves it to the one the user chose.
IFileName* TempFolder();
// The system's folder for temporary files as it stands now: $TMPDIR when it
// names a folder, else /tmp.
TStr SystemTempFolder();
IFileName* ProgramFolder();
// The installation folder is the program's folder without its last part
// ("bin"); the libraries lie in it.
IFileName* EnsembleLibraryFolder();   // "Library/Ensembles"
IFileName* InstrumentLibraryFolder(); // "Library/Instruments"
IFileName* MacroLibraryFolder();      // "Library/Macros"
IFileName* LibraryFolder();           // "Library"
// Makes the program folder and the library folders follow another program
// path (tests and tools that run outside an installation).
void OverrideProgramPath(const TStr& programPath);
// The folders a user writes in, with the libraries' shape below the user's
// data folder of the program (platform::UserDataFolderPath): the libraries
// beside the program are for reading, and an installed program cannot write
// there. Each call follows the environment as it is now; the folder is
// empty when the user has no data folder.
IFileName* UserLibraryFolder();    // "Library"
IFileName* UserEnsembleFolder();   // "Library/Ensembles"
IFileName* UserInstrumentFolder(); // "Library/Instruments"
IFileName* UserMacroFolder();      // "Library/Macros"
// Makes one of those folders with its missing parents, but only in a home
// that is there: nothing in place of a home whose drive is not mounted
// yet. 0 when it could not.
int MakeUserFolder(const TStr& folder);
// A work folder that is gone (removed while the program runs, or not made at
// the start because the home was not there) made again, as the start makes
// it, when it lies in the user's own folders and that home is there now. A
// folder elsewhere (a disk not mounted yet) is left to come back as it
// went. 0 when nothing was made.
int MakeWorkFolderAgain(const TStr& folder);
// Creates a folder and its missing parents; 0 when it could not.
int MakeFolders(const TStr& folder);
// The folders that the checks of several fields made (MakeFolderForFiles,
// FolderToRead with `make`), removed again as it goes unless Keep was
// called: checks that refuse one field leave no folder made for another.
class TFoldersMade {
public:
  TFoldersMade() = default;
  TFoldersMade(const TFoldersMade&) = delete;
  TFoldersMade& operator=(const TFoldersMade&) = delete;
  ~TFoldersMade();
  // Every field was taken: what was made stays.
  void Keep() { made_.clear(); }
  // Where the checks add each folder they make, the outermost first.
  std::vector<std::string>* List() { return &made_; }

private:
  std::vector<std::string> made_;
};
// Makes the folder with its missing parents when it is not there, and tries
// whether the program can make files of its own in it: empty when it can,
// else why not, a sentence for the user. The folders it made are added to
// `made`, when given, however the check ends.
TStr MakeFolderForFiles(const TStr& folder, TFoldersMade* made = nullptr);
// Whether the program can read the folder and what it holds, as it reads a
// library (with `make`, a missing folder is made first, and added to
// `made`): empty when it can, else why not, a sentence for the user.
TStr FolderToRead(const TStr& folder, bool make, TFoldersMade* made = nullptr);
