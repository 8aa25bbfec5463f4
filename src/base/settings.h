// The persistent preferences of the program: named values of one settings key,
// read with a default, written, deleted.
//
// The store is one text file per key in the settings folder ($QUORVEX_SETTINGS_DIR,
// else $XDG_CONFIG_HOME/Orvanta, else ~/.config/Orvanta). Value names are
// compared without regard to case; each value keeps its kind (integer or
// text). Every write reaches the disk at once (inside a batch: when the batch
// ends) through a temporary file that is renamed over the store, so the store
// is never left half written; a lock on the store keeps the writes of
// several running copies from losing one another's values. A read sees what
// another copy wrote before it. Reads never fail: a missing value or a
// garbled line gives the caller's default. A store that cannot be read
// while the program runs (a file where the folder should be, the folder or
// the file removed) reads as this process last read or wrote it, with its
// own changes on top: a value gives its default only when no read ever held
// it, and the next write of a change that succeeds puts the file as last
// read on the disk again, with the change. A file that is there but cannot
// be read (its permissions, a failing disk) is never written over.
//
// A run writes only what it changed. A write of a value as this run's reads
// answered it (the file's value, or the default given while the file could
// not be read), of a value the run never changed, leaves the file's value
// alone: a value another running copy changed meanwhile, or one the user
// kept that this run could not read, stays. A default given for a value the
// file did not hold is written only where the file still holds none. What
// a write of this run put on the disk counts from then on as the value the
// run knows: written again (the end writes what an OK kept), it leaves the
// file's value alone, so the copy that set a value last wins, not the one
// that ends last; another value is a change, back to the old one too.
// Values that are one thing together (a window's place, a list) are
// written as one: TSettingsGroup.
//
// A write that cannot reach the disk (a full or read-only disk, a file where
// the folder should be, a home that is not there) is not lost: the process
// holds the change, its own reads see it, and the next write that succeeds
// puts it on the disk with its own change. A folder removed while the
// program runs is made again at the next write. Nothing is made in place
// of a home that is not there (a drive not mounted yet: see
// platform::SettingsFolderBase): the start cannot read the settings, and
// the folder is made once the home is there. The store itself says
// nothing: TSettingsWrites tells the caller, who tells the user.
#pragma once

#include "src/base/area.h"
#include "src/base/str.h"

#include <cstdint>

// Opens (or creates) the key for the rest of the process. Until it is called,
// reads answer their defaults and writes are dropped. Calling it again opens
// another key (or the same key in a folder named by a changed environment).
void OpenSettings(TStr keyName);

// The value's first 4 bytes as a little-endian number (fewer bytes are
// extended with zeros), or the default when the value is missing or empty.
// A text value is read by its bytes, as an integer value is by its 4 bytes.
uint32_t ReadSettingInt(TStr name, uint32_t defaultValue);
// An integer that a dialog edits within low ... high: a stored value outside
// is read as the nearest bound (a missing one as the default), so that a
// damaged or hand-edited store cannot ask for more than the dialog allows.
int32_t ReadSettingIntWithin(TStr name, int32_t defaultValue, int32_t low, int32_t high);
// A check box's value: 1 for any stored value other than 0.
int32_t ReadSettingFlag(TStr name, int32_t defaultValue);
// The value's bytes up to the first zero byte, or the default when the value
// is missing or empty.
TStr ReadSettingStr(TStr name, TStr defaultValue);
// name + "X" and name + "Y".
TPnt ReadSettingPnt(TStr name, TPnt defaultValue);
// The value the program took in place of a text's default that a read gave
// (the sound port a missing choice falls to): written back, it counts as
// the default would.
void NoteSettingTakenForDefault(TStr name, TStr value);
// name + "X0", "Y0", "X1", "Y1" for left, top, right, bottom.
TArea ReadSettingArea(TStr name, TArea defaultValue);

// False when the value could not reach the disk (a full disk, a read-only
// store); the file then holds what it held before, and the process holds the
// change for the next write. With no key open the write is dropped and
// counts as done.
bool WriteSettingInt(TStr name, uint32_t value);
bool WriteSettingStr(TStr name, TStr value);
// A point and an area are each written as one group (TSettingsGroup).
void WriteSettingPnt(TStr name, TPnt value);
void WriteSettingArea(TStr name, TArea value);
void DeleteSetting(TStr name);

// Holds the writes and deletes of the process made while it (or another
// batch) lives and puts them into the store in one write when the last batch
// ends: for work that changes many values at once, such as the program's
// exit. Reads in this process see the held changes at once, other processes
// when the batch ends; what another process writes meanwhile is kept, as the
// held changes are made again on the store as it then stands. A write inside
// a batch answers true; a TSettingsWrites made before the batch learns
// whether the batch's write failed.
class TSettingsBatch {
public:
  TSettingsBatch();
  ~TSettingsBatch();
  TSettingsBatch(const TSettingsBatch&) = delete;
  TSettingsBatch& operator=(const TSettingsBatch&) = delete;
};

// Values that are one thing together: a window's place (its numbers), a
// list (the recent files, the MIDI ports chosen) with the deletes of its
// old lines past its end. The writes and deletes made while it (or another
// group) lives are held and made when the last group ends: every one of
// them, in one write, when any of them changes a value as this run last
// read or wrote it; none of them when none does, but for a default the run
// ran on, which still goes where the file holds no value of that name. A
// delete of a value this run never read nor wrote does not make the group
// a change by itself. So a group that another running copy wrote keeps its
// lines together: a copy writes the whole of its own, or nothing of it.
// Reads inside the group see the values as they were before it; inside a
// batch, the group's writes are held by the batch. A write inside a group
// answers true; a TSettingsWrites made before it learns whether its write
// failed.
class TSettingsGroup {
public:
  TSettingsGroup();
  ~TSettingsGroup();
  TSettingsGroup(const TSettingsGroup&) = delete;
  TSettingsGroup& operator=(const TSettingsGroup&) = delete;
};

// Whether the settings writes of one action of the user (an OK, a choice in
// a menu) reached the disk. Made before the action writes anything, and
// before any batch it writes in; asked when the action is done:
//
//   TSettingsWrites writes;
//   driver->SaveSettings();
//   writes.TellIfFailed("the sound settings");
class TSettingsWrites {
public:
  TSettingsWrites();
  // True when a write made since it was made could not reach the disk and
  // what it held still waits for a write that succeeds.
  bool Failed() const;
  // Why the last write that failed did, as a sentence for the user.
  TStr Reason() const;
  // When Failed: one message that `what` could not be kept, naming the
  // settings file and the reason, and `more` (what else the user needs to
  // know of it) as its last paragraph. True when it was shown.
  bool TellIfFailed(const char* what, const TStr& more = TStr()) const;

private:
  uint64_t failuresBefore_ = 0;
};

// Whether this process holds a value of that name that the settings file
// does not hold yet: changed in a batch that has not ended, or by a write
// that could not reach the disk and waits for one that can.
bool SettingWaits(TStr name);

// At the program's normal end, after its last write: when changes of this
// run could not be put on the disk, one message names what they belong to
// (the preferences, the sound settings, ...), the settings file and why;
// they are lost with the run. True when it was shown.
bool TellSettingsLostAtEnd();

// Whether the settings file could not be read when the key was opened (a
// file where its folder should be, a file that may not be read, ...); a
// file not made yet, in a folder that is there, is no such trouble.
bool SettingsUnreadAtStart();
// When the settings file could not be read as the key was opened: one
// message says so, naming the file and why (the program starts on its
// defaults, and the file keeps what it holds). Once per key opened; true
// when it was shown. The program calls it once its start picture is gone.
bool TellSettingsUnreadAtStart();

// The file that holds the open key (empty when no key is open); for tools and tests.
TStr SettingsFilePath();

// The value names in use and their owners. A shared value also uses its own
// name (of the value's kind).
namespace setting {
inline constexpr const char* AudioPort = "AudioPort";         // text: audio driver choice (engine)
inline constexpr const char* MaxUsage = "MaxUsage";           // integer: engine load limit (engine)
inline constexpr const char* UndoEnabled = "UndoEnabled";     // integers: undo
inline constexpr const char* UndoMax = "UndoMax";
inline constexpr const char* CreateBackups = "CreateBackups"; // integers: module tree and ensemble
inline constexpr const char* ReloadLastEns = "ReloadLastEns";
inline constexpr const char* InstrDir = "InstrDir";           // texts: folders and last ensemble (application)
inline constexpr const char* MacroDir = "MacroDir";
inline constexpr const char* EnsWorkDir = "EnsWorkDir";
inline constexpr const char* InstrWorkDir = "InstrWorkDir";
inline constexpr const char* MacroWorkDir = "MacroWorkDir";
inline constexpr const char* AudioWorkDir = "AudioWorkDir";
inline constexpr const char* TmpDir = "TmpDir";
inline constexpr const char* EditorPath = "EditorPath";
inline constexpr const char* LastEnsPath = "LastEnsPath";
inline constexpr const char* StructBG = "StructBG";           // integer: structure window background
inline constexpr const char* ShowCtrlBox = "ShowCtrlBox";     // integers: control box and tool boxes
inline constexpr const char* ShowEnsembleBox = "ShowEnsembleBox";
inline constexpr const char* ShowInstrumentBox = "ShowInstrumentBox";
inline constexpr const char* ShowHints = "ShowHints";
inline constexpr const char* EnsembleBoxLoc = "EnsembleBoxLoc"; // integers: tool-box and main-window placement
inline constexpr const char* EnsembleBoxX = "EnsembleBoxX";
inline constexpr const char* EnsembleBoxY = "EnsembleBoxY";
inline constexpr const char* EnsembleBoxW = "EnsembleBoxW";
inline constexpr const char* EnsembleBoxH = "EnsembleBoxH";
inline constexpr const char* InstrumentBoxLoc = "InstrumentBoxLoc";
inline constexpr const char* InstrumentBoxX = "InstrumentBoxX";
inline constexpr const char* InstrumentBoxY = "InstrumentBoxY";
inline constexpr const char* InstrumentBoxW = "InstrumentBoxW";
inline constexpr const char* InstrumentBoxH = "InstrumentBoxH";
inline constexpr const char* MainX = "MainX";
inline constexpr const char* MainY = "MainY";
inline constexpr const char* MainW = "MainW";
inline constexpr const char* MainH = "MainH";
inline constexpr const char* AWBufSize = "AWBufSize";         // integers: sound-card driver
inline constexpr const char* AWInAnalog = "AWInAnalog";
inline constexpr const char* AWMode = "AWMode";
inline constexpr const char* MmeInPort = "MmeInPort";         // texts: multimedia audio driver
inline constexpr const char* MmeOutPort = "MmeOutPort";
inline constexpr const char* MmeInputFirst = "MmeInputFirst";
inline constexpr const char* MmeInDelay = "MmeInDelay";       // integers: multimedia audio driver
inline constexpr const char* MmeOutDelay = "MmeOutDelay";
} // namespace setting

// The MIDI driver's texts: "Midi" + n for input port n, "MidiOut" + n for output port n.
TStr MidiInSettingName(int n);
TStr MidiOutSettingName(int n);
