// The kinds of undo step and the files a crashed run kept, apart from the
// undo store so that the modules can name the step they record, and the
// ensemble the files it restores from, without reaching the store.
#pragma once

#include "src/base/str.h"

#include <cstdint>

// What an undo step undoes; its name follows "Undo" and "Redo" in the Edit
// menu. The order is that of the name table in undo.cpp.
enum class UndoKind : int32_t {
  kChangeSampleRate,
  kChangeVoices,
  kChangeUnisonVoices,
  kChangeMidiChannel,
  kChangeProperties,
  kMoveWindow,
  kChangeSnapshot,
  kRecallSnapshot,
  kOpenPanel,
  kClosePanel,
  kLockPanel,
  kUnlockPanel,
  kPanelOnTop,
  kInsertModule,
  kMoveModules,
  kPasteModules,
  kCutModules,
  kDeleteModules,
  kMuteModules,
  kUnmuteModules,
  kSetModulesMono,
  kSetModulesPoly,
  kSoloModule,
  kUnsoloModule,
  kCreateWire,
  kDeleteWire,
  kInsertControl,
  kMoveControls,
  kPasteControls,
  kCutControls,
  kDeleteControls,
  kChangeControls,
  // No step: nothing pending, or a window whose moves record none.
  kNone,
};
constexpr int32_t kUndoKindCount = int32_t(UndoKind::kNone);

// A file a run that did not end normally kept of its work.
struct TKeptFile {
  TStr path;
  // A plain file, which a restore reads. Anything else under a kept file's
  // name (a folder, a link, a FIFO, a device) is passed over unread.
  bool plain = true;
};
