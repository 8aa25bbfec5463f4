// What the program's windows and dialogs may ask of the application: the
// interface the application object implements, the command ids and the
// folders the application keeps. Windows include this, never the
// application object's own header.
#pragma once

#include "src/base/base.h"
#include "src/base/str.h"
#include "src/volteon/commands.h"

#include <cstdint>

class IBmp;
class ICtrlBox;
class IFileName;
class KEnsemble;
class KInstr;

class IVolteon : public virtual IBase {
public:
  virtual void Open(IFileName* name) = 0;
  virtual void SaveAs() = 0;
  virtual void SetUndoText(TStr text) = 0;
  virtual void SetRedoText(TStr text) = 0;
  virtual void CloseAllPanels() = 0;
  virtual void CloseAllStructures() = 0;
  virtual KEnsemble* GetEnsemble() = 0;
  virtual void SetMenuText(int32_t id, TStr text) = 0;
  virtual IBmp* GetTile0() = 0;
  virtual IBmp* GetTile1() = 0;
  virtual IBmp* GetTile2() = 0;
  virtual IBmp* GetTile3() = 0;
  virtual void UpdateControlRateChecks(int32_t hz) = 0;
  // The External Sync check mark and the tempo display: " ext" after the
  // tempo while the clock follows MIDI sync.
  virtual void UpdateSyncDisplay() = 0;
  virtual void UpdateClockChecks(int32_t running) = 0;
  // The instrument the control box and the computer keyboard play.
  virtual void SetCurrentInstr(KInstr* instr) = 0;
  // The control box of the main window; null before it is built.
  virtual ICtrlBox* GetCtrlBox() { return nullptr; }
};

// The folders the application keeps: libraries, work folders, the
// temporary folder, the outside sample editor and the structure editor's
// clipboard file. Process-wide, made on first use.
namespace dirs {
IFileName* InstrLibrary();
IFileName* MacroLibrary();
IFileName* EnsWork();
IFileName* InstrWork();
IFileName* MacroWork();
IFileName* Editor();
IFileName* Clipboard();
// The clipboard file follows the folder for temporary files chosen anew:
// what was cut or copied is moved there, so that Paste finds it, and the
// old folder keeps no clipboard file. It is written whole under a
// temporary name and renamed into place before the old one goes. When it
// cannot be moved (a full disk), the user is told and it stays, and is
// used, where it is. The same folder by another path moves nothing.
void MoveClipboard(const TStr& folder);
// The folder for temporary files that the settings keep ("TmpDir"): the
// user's choice. Temporary files go to TempFolder(), which is the same
// folder unless the chosen one was missing when the session started; then
// the session works in the system's and still keeps the choice. A folder
// chosen in the Preferences becomes both.
IFileName* ChosenTemp();
// A folder the settings keep, or the fallback when there is none or the one
// kept is relative; without a trailing separator. An empty one stays empty.
// The program keeps full paths only: a relative one that an earlier run kept
// names nothing, and is never looked up from this run's working folder,
// which may hold another folder of that name.
TStr StoredFolder(const char* setting, const TStr& fallback);
// Writes the folders that the Preferences set to the settings ("InstrDir",
// "MacroDir", "TmpDir" as chosen, "EditorPath"): their OK, and the exit.
void StorePreferenceFolders();
// What a user saves never goes beside the program: a name in the library
// shipped there, or in a folder of it, loses its folder, so that a save
// dialog offers it in the user's work folder.
void AwayFromShipped(IFileName* name);
} // namespace dirs
