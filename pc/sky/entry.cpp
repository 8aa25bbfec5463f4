/*
 * Holds the test probe that every entry calls as it starts, and queues the last error's message
 * box for after the current event, for entries that must not open a box at once.
 */
#include "pc/sky/entry.h"

#include <QCoreApplication>

#include <string>

namespace sky {

namespace {
std::function<void(EntryKind)>& TheProbe() {
  static std::function<void(EntryKind)> probe;
  return probe;
}
} // namespace

void detail::Probe(EntryKind kind) {
  if (const auto& probe = TheProbe()) probe(kind);
}

void SetEntryProbe(std::function<void(EntryKind)> probe) { TheProbe() = std::move(probe); }

void ShowLastErrorLater() {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  // The text is copied now, so the queued box shows this error even if another is recorded before
  // it runs.
  const std::string text = LastError()->Expand().Std();
  QMetaObject::invokeMethod(
      app,
      [text] {
        TParamStr message{TStr(text)};
        ShowMessage(&message, 0);
      },
      Qt::QueuedConnection);
}

} // namespace sky
