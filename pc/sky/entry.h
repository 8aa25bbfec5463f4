// The ways in from the event loop. Every event the program handles enters
// its code through one of them: a command, a mouse button or move, a key,
// a timer, an idle task, a dialog's control, posted work, a paint, the main
// window's close. None lets an error of the program reach the event loop:
// the error is shown in the program's message box, where the user's action
// ended, and the program goes on.
#pragma once

#include "src/base/str.h"

#include <functional>

namespace sky {

enum class EntryKind {
  kCommand,  // a menu item, its key, a context-menu item, a window's key
  kMouse,    // a button pressed, let go or double-clicked over a window
  kDrag,     // the mouse moving over a window, a button held or not
  kKey,      // a key of a window, and the computer keyboard's notes
  kActivate, // a window taking the keyboard
  kTimer,    // a view's timer
  kIdle,     // an idle task
  kDialog,   // a control of a dialog or a tool box, a dialog's OK and Cancel
  kPosted,   // work posted to the GUI thread
  kPaint,    // drawing a window
  kClose,    // the main window asked to close
};

namespace detail {
void Probe(EntryKind kind);
} // namespace detail

// Runs one entry's work; true when it finished. An error that ends it is
// recorded as the last error and, with `show`, shown at once.
template <class F> bool RunEntry(EntryKind kind, F&& work, bool show = true) {
  try {
    detail::Probe(kind);
    work();
    return true;
  } catch (...) {
    RecordCurrentException();
  }
  if (show) ShowLastError();
  return false;
}

// Shows the last error after the current event: for entries where a box
// must not open at once (a paint, a pass between two waits of the loop).
void ShowLastErrorLater();

// Tests: called as every entry starts its work, with its kind. An error it
// raises stands for a failure of the program in that entry. Empty: none.
void SetEntryProbe(std::function<void(EntryKind)> probe);

} // namespace sky
