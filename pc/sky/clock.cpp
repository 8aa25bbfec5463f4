/*
 * Keeps one ordered list of callback registrations and drives it from Qt in two ways: a tick timer
 * and idle passes. TCallbackList owns each entry on the heap, so a walk can hold a pointer to an
 * entry while callbacks append to the vector. Removal during a walk only marks the entry, and
 * Purge drops marked entries once no walk is running. TTimerService counts each entry down once
 * per 50 ms tick and runs its QTimer only while live entries exist. TIdleService runs one untimed
 * pass whenever the GUI thread's dispatcher is about to block at the main loop level. Add called
 * from another thread is posted to the GUI thread and dropped if the service has gone meanwhile.
 */
#include "pc/sky/clock.h"

#include "pc/sky/entry.h"
#include "pc/sky/guithread.h"
#include "pc/sky/wnd.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QThread>

#include <algorithm>

// ---------------------------------------------------------------- list

void TCallbackList::Add(int32_t reload, IViewTicker::TCallback callback, void* data) {
  auto e = std::make_unique<TTimerData>();
  // The counter starts at the full period, so a timer with a period of 3 ticks is first called on
  // the third tick after Add.
  e->reload = e->counter = reload;
  e->callback = callback;
  e->data = data;
  entries_.push_back(std::move(e));
}

// Only the first live match is marked, and already removed entries are passed over, so a pair
// registered twice needs two calls.
bool TCallbackList::RemoveFirst(IViewTicker::TCallback callback, void* data) {
  for (auto& e : entries_)
    if (!e->removed && e->callback == callback && e->data == data) {
      e->removed = true;
      Purge();
      return true;
    }
  return false;
}

void TCallbackList::RemoveAll(IViewTicker::TCallback callback, void* data) {
  for (auto& e : entries_)
    if (e->callback == callback && e->data == data) e->removed = true;
  Purge();
}

size_t TCallbackList::Count() const {
  return size_t(std::count_if(entries_.begin(), entries_.end(), [](const auto& e) { return !e->removed; }));
}

void TCallbackList::Purge() {
  if (walking_) return; // the walk drops them when it ends
  std::erase_if(entries_, [](const auto& e) { return e->removed; });
}

void TCallbackList::Walk(bool timed) {
  ++walking_;
  const size_t n = entries_.size(); // entries added meanwhile wait for the next walk
  for (size_t i = 0; i < n; ++i) {
    TTimerData* e = entries_[i].get(); // the vector may grow, the entries stay
    if (e->removed) continue;
    // With a period of 3 the counter goes 3→2→1 on two skipped ticks and reaches 0 on the third,
    // which calls the callback and reloads the counter to 3. Idle walks call every live entry on
    // each pass.
    if (timed && --e->counter > 0) continue;
    e->counter = e->reload;
    // A callback that fails stays registered: it is called again on its
    // next turn, and the user is told after the pass, once until it works
    // again.
    int keep = 1;
    const bool ran = sky::RunEntry(timed ? sky::EntryKind::kTimer : sky::EntryKind::kIdle,
                                   [e, &keep] { keep = e->callback(e->data); }, false);
    // The user is told only when an entry goes from working to failing; the next successful run
    // clears failing, so a later failure is reported again.
    if (!ran && !e->failing) sky::ShowLastErrorLater();
    e->failing = !ran;
    // The callback's answer counts only if it ran; an answer of 0 marks the entry, and the Purge
    // after the walk drops it.
    if (ran && !keep) e->removed = true;
  }
  // walking_ counts nested walks, so marked entries are dropped only after the outermost walk has
  // finished.
  --walking_;
  Purge();
}

// ---------------------------------------------------------------- timers

int32_t TTimerService::TicksFor(int32_t ms) { return std::max<int32_t>(1, (ms + kTickMs - 1) / kTickMs); }

TTimerService::TTimerService() {
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setInterval(kTickMs);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
}

TTimerService::~TTimerService() = default;

void TTimerService::Add(int32_t ms, IViewTicker::TCallback callback, void* data) {
  // A weak copy of alive_ travels with the posted request: if the service is destroyed before the
  // request runs, the request does nothing.
  if (!sky::IsGuiThread()) {
    std::weak_ptr<int> alive = alive_;
    sky::PostToGui([this, alive, ms, callback, data] {
      if (!alive.expired()) Add(ms, callback, data);
    });
    return;
  }
  // TicksFor rounds up to whole ticks: 120 ms gives (120+49)/50 = 3 ticks (150 ms), and 0 ms or
  // less gives 1 tick.
  list_.Add(TicksFor(ms), callback, data);
  Follow();
}

void TTimerService::Remove(IViewTicker::TCallback callback, void* data) {
  QV_ASSERT_GUI_THREAD();
  list_.RemoveFirst(callback, data);
  Follow();
}

void TTimerService::RemoveAll(IViewTicker::TCallback callback, void* data) {
  QV_ASSERT_GUI_THREAD();
  list_.RemoveAll(callback, data);
  Follow();
}

void TTimerService::Follow() {
  if (busy_) return; // the tick follows the list when it ends
  const bool want = list_.Count() > 0;
  if (want == timer_.isActive()) return;
  if (want) timer_.start();
  else timer_.stop();
}

void TTimerService::Tick() {
  QV_ASSERT_GUI_THREAD();
  if (busy_) return;
  // While busy_ is set, Follow waits, so callbacks that add or remove timers do not start or stop
  // the QTimer mid-walk; the Follow after the walk matches the final list.
  busy_ = true;
  {
    TUpdateBracket bracket;
    list_.Walk(true);
  }
  busy_ = false;
  Follow();
}

// ---------------------------------------------------------------- idle tasks

TIdleService::TIdleService(int mainLoopLevel) : mainLoopLevel_(mainLoopLevel) {
  kick_.setSingleShot(true);
  kick_.setInterval(0);
  if (QCoreApplication* app = QCoreApplication::instance())
    if (QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance(app->thread()))
      QObject::connect(d, &QAbstractEventDispatcher::aboutToBlock, this, [this] { AboutToBlock(); });
}

TIdleService::~TIdleService() = default;

void TIdleService::Add(IViewTicker::TCallback callback, void* data) {
  if (!sky::IsGuiThread()) {
    std::weak_ptr<int> alive = alive_;
    sky::PostToGui([this, alive, callback, data] {
      if (!alive.expired()) Add(callback, data);
    });
    return;
  }
  list_.Add(0, callback, data);
  if (!kick_.isActive()) kick_.start(); // the loop may be waiting already
}

void TIdleService::Remove(IViewTicker::TCallback callback, void* data) {
  QV_ASSERT_GUI_THREAD();
  list_.RemoveFirst(callback, data);
}

void TIdleService::RemoveAll(IViewTicker::TCallback callback, void* data) {
  QV_ASSERT_GUI_THREAD();
  list_.RemoveAll(callback, data);
}

bool TIdleService::Pass() {
  QV_ASSERT_GUI_THREAD();
  {
    TUpdateBracket bracket;
    list_.Walk(false);
  }
  return list_.Count() > 0;
}

void TIdleService::AboutToBlock() {
  if (running_ || list_.Count() == 0) return;
  if (QThread::currentThread()->loopLevel() > mainLoopLevel_) return; // a modal loop runs
  // There is also no pass while a modal or popup widget is active, even in the main loop.
  if (QApplication::activeModalWidget() || QApplication::activePopupWidget()) return;
  // running_ keeps a task that reaches another aboutToBlock (for example by spinning the loop)
  // from starting a nested pass.
  running_ = true;
  const bool more = Pass();
  running_ = false;
  // While tasks remain, the zero-interval single-shot kick wakes the loop, so it comes back to
  // aboutToBlock at once instead of sleeping.
  if (more) kick_.start();
}
