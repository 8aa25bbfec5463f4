/*
 * Answers which thread is the GUI thread, queues work onto it as an entry of its own, and ends the
 * process when widget code runs elsewhere.
 */
#include "pc/sky/guithread.h"

#include "pc/sky/entry.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>
#include <cstdlib>

namespace sky {

bool IsGuiThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return !app || QThread::currentThread() == app->thread();
}

void PostToGui(std::function<void()> f) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  // f runs as a posted entry, so an error that ends it is shown there and never reaches the event
  // loop.
  QMetaObject::invokeMethod(app, [f = std::move(f)] { RunEntry(EntryKind::kPosted, f); }, Qt::QueuedConnection);
}

void GuiThreadViolation(const char* where, const char* file, int line) {
  std::fprintf(stderr, "%s (%s:%d) called off the GUI thread\n", where, file, line);
  std::abort();
}

} // namespace sky
