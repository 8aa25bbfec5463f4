/*
 * Runs the MIDI driver: it lists the system's input and output ports, opens and closes them by
 * device index, and remembers the open ones in the settings as numbered values. Any thread may
 * send. A send goes into a lock-free queue and rings a doorbell. The driver's own thread wakes on
 * that bell, writes the queued sends to the open outputs under portsMutex_ and delivers incoming
 * messages. Port changes happen on the GUI thread. OpenDevices must run before CloseDevices; a
 * lost port is handed back to the GUI thread through a shared pointer that the destructor clears.
 */
#include "pc/midi/mmmidi.h"

#include "src/base/settings.h"
#include "src/base/str.h"

#include <algorithm>
#include <chrono>

using namespace mmmidi;

namespace {

constexpr char kInSetting[] = "Midi";
constexpr char kOutSetting[] = "MidiOut";
// Posted by SyncMessages with a ticket in wparam; the MIDI thread flushes the sends first, then
// marks the ticket handled.
constexpr uint32_t kMsgSync = platform::kMsgUser + 111;
// Byte positions in a packed short message: data1 sits in bits 8 to 15 and data2 in bits 16 to 23.
constexpr int32_t kDataShift1 = 8;
constexpr int32_t kDataShift2 = 16;
constexpr int32_t kDataMask = 0xFF;

QV_MESSAGE(CannotOpenPort, "Could not open the MIDI port $1.\nIt is probably in use by another program.")
QV_MESSAGE(PortGone, "The MIDI port $1 is no longer available. It has been closed.")

void ShowPortMessage(TParamStr& message, const TStr& name) {
  // Parameter 1 fills the $1 in the message text.
  message.SetParam(1, name);
  ShowMessage(&message, 0);
}

// The setting of the n-th open port of a direction: its prefix and n ("Midi1").
TStr SettingName(const char* prefix, int32_t n) { return FormatStr("%s%d", prefix, int(n)); }

// Null until the windows register a dialog; HasSettingsDialog and ShowSettingsDialog both check
// it.
TMultiMediaMidiDialog settingsDialog = nullptr;

} // namespace

// ---------------------------------------------------------------------------
// The send queue: a bounded queue of cells with sequence numbers; a sender
// claims a cell by moving the tail, the reader frees it by moving the head.

TMidiSendQueue::TMidiSendQueue() {
  // Cell i starts with sequence i, so it is free for the push at position i. With 1024 cells, cell
  // 0 holds 0 and is ready for pos 0.
  for (size_t i = 0; i < cells_.size(); ++i) cells_[i].sequence.store(i, std::memory_order_relaxed);
}

// A sequence equal to pos means the cell is free for this lap. A smaller value means the cell
// still holds the item from the lap before, so the queue is full. A larger value means another
// sender claimed pos first.
bool TMidiSendQueue::Push(const TItem& item) {
  size_t pos = tail_.load(std::memory_order_relaxed);
  for (;;) {
    TCell& cell = cells_[pos & kMask];
    const size_t seq = cell.sequence.load(std::memory_order_acquire);
    const intptr_t diff = intptr_t(seq) - intptr_t(pos);
    if (diff == 0) {
      // On a lost race the weak CAS reloads pos, and the loop tries the new cell.
      if (tail_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
        cell.item = item;
        // pos+1 tells the reader the item is written. Before this store, Pop sees the cell as
        // empty.
        cell.sequence.store(pos + 1, std::memory_order_release);
        return true;
      }
    } else if (diff < 0) {
      return false; // full
    } else {
      pos = tail_.load(std::memory_order_relaxed);
    }
  }
}

// Only one reader is expected, the MIDI thread, but the CAS keeps a claimed cell from being read
// twice.
bool TMidiSendQueue::Pop(TItem& item) {
  size_t pos = head_.load(std::memory_order_relaxed);
  for (;;) {
    TCell& cell = cells_[pos & kMask];
    const size_t seq = cell.sequence.load(std::memory_order_acquire);
    const intptr_t diff = intptr_t(seq) - intptr_t(pos + 1);
    if (diff == 0) {
      if (head_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
        item = cell.item;
        // The cell becomes free for the push one lap later. For example, after reading pos 0 the
        // sequence is 1024, which is what the push at pos 1024 waits for.
        cell.sequence.store(pos + kMask + 1, std::memory_order_release);
        return true;
      }
    } else if (diff < 0) {
      return false; // empty
    } else {
      pos = head_.load(std::memory_order_relaxed);
    }
  }
}

// ---------------------------------------------------------------------------
// Creation

IMultiMediaMidi* CreateMultiMediaMidi(IMidiOwner* owner) { return new TMultiMediaMidi(owner); }

void SetMultiMediaMidiDialog(TMultiMediaMidiDialog dialog) { settingsDialog = dialog; }

bool TMultiMediaMidi::HasSettingsDialog() { return settingsDialog != nullptr; }

void TMultiMediaMidi::ShowSettingsDialog() {
  if (settingsDialog) settingsDialog(this);
}

void RegisterMultiMediaMidi() {
  SetMidiMaker([](IMidiOwner* owner) -> TMidiInOut* { return new TMultiMediaMidi(owner); });
}

// Device records are created in the system's list order, so a record's index equals its position
// and inPorts_[device] finds it.
TMultiMediaMidi::TMultiMediaMidi(IMidiOwner* owner)
    : TMidiInOut(owner), system_(platform::Midis()), alive_(std::make_shared<TMultiMediaMidi*>(this)) {
  // Every post to messages_ also rings bell_, which wakes Run.
  messages_.SetDoorbell(&bell_);
  std::vector<std::string> ins = system_.Inputs();
  for (size_t i = 0; i < ins.size(); ++i) {
    auto d = std::make_unique<TMidiInDevice>();
    d->index = int32_t(i);
    d->name = TStr(ins[i]);
    inPorts_.push_back(std::move(d));
  }
  std::vector<std::string> outs = system_.Outputs();
  for (size_t i = 0; i < outs.size(); ++i) {
    auto d = std::make_unique<TMidiOutDevice>();
    d->index = int32_t(i);
    d->name = TStr(outs[i]);
    outPorts_.push_back(std::move(d));
  }
}

TMultiMediaMidi::~TMultiMediaMidi() {
  *alive_ = nullptr;
  try {
    if (thread_.IsRunning()) CloseDevices();
    if (!selectionSaved_) SaveSelection();
  } catch (...) {
    RecordCurrentException();
  }
  // Ports still open (the driver was never stopped) close with their handles.
  openIn_.clear();
  openOut_.clear();
}

// ---------------------------------------------------------------------------
// Port lists

TStr TMultiMediaMidi::GetInPortName(int32_t i) {
  // An index out of range gives an empty name rather than failing.
  return i >= 0 && i < GetInPortCount() ? inPorts_[size_t(i)]->name : TStr();
}
TStr TMultiMediaMidi::GetOpenInPortName(int32_t i) {
  return i >= 0 && i < GetOpenInPortCount() ? openIn_[size_t(i)]->name : TStr();
}
int32_t TMultiMediaMidi::GetOpenInPortDevice(int32_t i) {
  return i >= 0 && i < GetOpenInPortCount() ? openIn_[size_t(i)]->index : kNoDevice;
}
int32_t TMultiMediaMidi::GetOpenOutPortDevice(int32_t i) {
  return i >= 0 && i < GetOpenOutPortCount() ? openOut_[size_t(i)]->index : kNoDevice;
}
TStr TMultiMediaMidi::GetOutPortName(int32_t i) {
  return i >= 0 && i < GetOutPortCount() ? outPorts_[size_t(i)]->name : TStr();
}
TStr TMultiMediaMidi::GetOpenOutPortName(int32_t i) {
  return i >= 0 && i < GetOpenOutPortCount() ? openOut_[size_t(i)]->name : TStr();
}

// The first record with an equal name wins; later ports with the same name are never found.
int32_t TMultiMediaMidi::FindInPort(TStr name) {
  for (auto& d : inPorts_)
    if (d->name == name) return d->index;
  return kNoDevice;
}

int32_t TMultiMediaMidi::FindOutPort(TStr name) {
  for (auto& d : outPorts_)
    if (d->name == name) return d->index;
  return kNoDevice;
}

// ---------------------------------------------------------------------------
// Opening and closing

int32_t TMultiMediaMidi::OpenInPort(int32_t device) {
  // The already-open check comes before the range check, so an open device reports kAlreadyOpen.
  for (TMidiInDevice* d : openIn_)
    if (d->index == device) return kAlreadyOpen;
  if (device < 0 || device >= GetInPortCount()) return kNoDevice;
  TMidiInDevice& d = *inPorts_[size_t(device)];
  std::unique_ptr<platform::MidiIn> handle;
  if (!system_.OpenIn(device, &messages_, uintptr_t(device), handle)) return kFailed;
  // The internal port gets a driver enable before it starts, and a disable whenever it closes.
  if (d.name == TStr(platform::kInternalMidiPortName)) handle->DriverMessage(platform::kMidiDriverEnable);
  if (!handle->Start()) {
    // A port that will not start is closed again and stays out of the list.
    handle->DriverMessage(platform::kMidiDriverDisable);
    return kFailed;
  }
  d.handle = std::move(handle);
  openIn_.push_back(&d);
  selectionSaved_ = false;
  return kOpened;
}

void TMultiMediaMidi::CloseInHandle(TMidiInDevice& d) {
  if (!d.handle) return;
  d.handle->DriverMessage(platform::kMidiDriverDisable);
  // A missing handle is a no-op, which covers inputs already closed by CloseDevices.
  d.handle->Reset();
  d.handle.reset();
}

int32_t TMultiMediaMidi::CloseInPort(int32_t device) {
  for (size_t i = 0; i < openIn_.size(); ++i) {
    if (openIn_[i]->index != device) continue;
    CloseInHandle(*openIn_[i]);
    openIn_.erase(openIn_.begin() + long(i));
    selectionSaved_ = false;
    // kOpened doubles as the success result of a close.
    return kOpened;
  }
  return kNoDevice;
}

int32_t TMultiMediaMidi::OpenOutPort(int32_t device) {
  for (TMidiOutDevice* d : openOut_)
    if (d->index == device) return kAlreadyOpen;
  if (device < 0 || device >= GetOutPortCount()) return kNoDevice;
  TMidiOutDevice& d = *outPorts_[size_t(device)];
  std::unique_ptr<platform::MidiOut> handle;
  if (!system_.OpenOut(device, &messages_, uintptr_t(device), handle)) return kFailed;
  // The lock only guards the list change, because Flush walks openOut_ on the MIDI thread. The
  // port itself is opened without it.
  std::lock_guard<std::mutex> lock(portsMutex_);
  d.handle = std::move(handle);
  openOut_.push_back(&d);
  selectionSaved_ = false;
  return kOpened;
}

int32_t TMultiMediaMidi::CloseOutPort(int32_t device) {
  std::unique_ptr<platform::MidiOut> closing;
  {
    std::lock_guard<std::mutex> lock(portsMutex_);
    for (size_t i = 0; i < openOut_.size(); ++i) {
      if (openOut_[i]->index != device) continue;
      closing = std::move(openOut_[i]->handle);
      openOut_.erase(openOut_.begin() + long(i));
      selectionSaved_ = false;
      break;
    }
  }
  // Closed outside the lock: the MIDI thread no longer reaches it.
  return closing ? kOpened : kNoDevice;
}

// ---------------------------------------------------------------------------
// Start and stop

void TMultiMediaMidi::OpenSaved(bool input) {
  // Reads Midi1, Midi2, … up to the first empty value. Each saved name opens every port with that
  // name, and a port that is already open is not an error.
  for (int32_t n = 1;; ++n) {
    TStr name = ReadSettingStr(SettingName(input ? kInSetting : kOutSetting, n), TStr());
    if (name.IsEmpty()) break;
    const int32_t count = input ? GetInPortCount() : GetOutPortCount();
    for (int32_t i = 0; i < count; ++i) {
      if ((input ? GetInPortName(i) : GetOutPortName(i)) != name) continue;
      const int32_t result = input ? OpenInPort(i) : OpenOutPort(i);
      if (result != kOpened && result != kAlreadyOpen) ShowPortMessage(CannotOpenPort(), name);
    }
  }
}

void TMultiMediaMidi::OpenDevices() {
  // A second start while running does nothing.
  if (thread_.IsRunning()) return;
  // A start after a stop begins again from the saved selection.
  if (!selectionSaved_) SaveSelection();
  // These clear only the record pointers; their handles were released when the driver stopped.
  openIn_.clear();
  {
    std::lock_guard<std::mutex> lock(portsMutex_);
    openOut_.clear();
  }
  // The saved ports open first: what was queued for sending before the
  // start goes to them instead of being written while no port is open.
  OpenSaved(true);
  OpenSaved(false);
  selectionSaved_ = true;
  // The thread starts only after the ports are open, so its first Flush already has outputs.
  thread_.Start([this] { Run(); });
}

void TMultiMediaMidi::CloseDevices() {
  // Inputs close first, so nothing new arrives while the sends drain.
  if (!thread_.IsRunning()) return;
  for (TMidiInDevice* d : openIn_) CloseInHandle(*d);
  // What was queued before the stop is still written.
  SyncMessages(kThreadWaitMs);
  {
    std::vector<std::unique_ptr<platform::MidiOut>> closing;
    std::lock_guard<std::mutex> lock(portsMutex_);
    // Handles are moved out, leaving null handles in the records; Flush skips those. The handles
    // close when the vector goes.
    for (TMidiOutDevice* d : openOut_) closing.push_back(std::move(d->handle));
  }
  // The open lists keep their records: they are the selection to save.
  SaveSelection();
  // Run flushes once more on this message, then returns, and Wait bounds the join.
  messages_.Post(platform::kMsgEndThread);
  thread_.Wait(kThreadWaitMs);
}

void TMultiMediaMidi::SaveSelection() {
  // The selection is one value, however many old lines go: this run's
  // whole, or nothing of it.
  TSettingsGroup selection;
  // Earlier values past the ones written would be read back after a gap:
  // every one of them goes.
  for (const char* prefix : {kInSetting, kOutSetting}) {
    for (int32_t n = 1;; ++n) {
      TStr name = SettingName(prefix, n);
      // The first 64 values are always deleted. After that, deletion stops at the first value
      // already empty. For example, old values Midi1 to Midi70 are all removed, and the loop stops
      // at Midi71.
      if (n > kSavedPortValues && ReadSettingStr(name, TStr()).IsEmpty()) break;
      DeleteSetting(name);
    }
  }
  // Values are written in opening order, starting at 1, which is the order OpenSaved reads them.
  for (size_t i = 0; i < openIn_.size(); ++i) WriteSettingStr(SettingName(kInSetting, int32_t(i) + 1), openIn_[i]->name);
  for (size_t i = 0; i < openOut_.size(); ++i)
    WriteSettingStr(SettingName(kOutSetting, int32_t(i) + 1), openOut_[i]->name);
  selectionSaved_ = true;
}

// ---------------------------------------------------------------------------
// Sending

void TMultiMediaMidi::SendShortMessage(int32_t port, uint32_t message) {
  // Any thread, the audio thread among them: only the queue is touched.
  if (!sendQueue_.Push(TMidiSendQueue::TItem{port, message})) droppedSends_.fetch_add(1, std::memory_order_relaxed);
  // The bell rings even when the push was refused, so the thread still wakes to drain the queue.
  bell_.Ring();
}

void TMultiMediaMidi::Flush() {
  TMidiSendQueue::TItem item;
  while (sendQueue_.Pop(item)) {
    bool sent = false;
    {
      std::lock_guard<std::mutex> lock(portsMutex_);
      const int32_t count = int32_t(openOut_.size());
      // Port 0 sends to every open output. Ports 1 to count pick one output in opening order, and
      // any other number is dropped.
      if (item.port == kAllPorts) {
        for (TMidiOutDevice* d : openOut_)
          if (d->handle && d->handle->Send(item.message)) sent = true;
      } else if (item.port >= 1 && item.port <= count) {
        TMidiOutDevice* d = openOut_[size_t(item.port - 1)];
        sent = d->handle && d->handle->Send(item.message);
      }
    }
    // TakeInActivity runs only when at least one output accepted the message.
    if (sent) TakeInActivity();
  }
}

// ---------------------------------------------------------------------------
// The MIDI thread

void TMultiMediaMidi::Deliver(uint32_t m) {
  // The data bytes come from the shifts and the 0xFF mask. For 0x00403C90, data1 is 0x3C and data2
  // is 0x40.
  Received(int32_t(m >> midi::kKindShift) & midi::kKindMask, int32_t(m) & midi::kChannelMask,
           int32_t(m >> kDataShift1) & kDataMask, int32_t(m >> kDataShift2) & kDataMask);
}

void TMultiMediaMidi::Run() {
  platform::Sched().RaiseThreadPriority();
  for (;;) {
    // Everything that came before the wake is served, then the thread
    // sleeps until a message or a send rings again.
    platform::ThreadMessage m;
    // A Flush after every message keeps sends from waiting behind a burst of input.
    while (messages_.TryGet(m)) {
      switch (m.id) {
      case platform::kMsgMidiData: Deliver(uint32_t(m.lparam)); break;
      case platform::kMsgMidiLost: PortLost(m.lparam == platform::kMidiLostInput, int32_t(m.wparam)); break;
      case kMsgSync: {
        Flush();
        std::lock_guard<std::mutex> lock(syncMutex_);
        // std::max keeps syncHandled_ from moving backwards if tickets are handled out of order.
        syncHandled_ = std::max<uint64_t>(syncHandled_, uint64_t(m.wparam));
        synced_.notify_all();
        break;
      }
      case platform::kMsgEndThread: Flush(); return;
      default: break;
      }
      Flush();
    }
    Flush();
    // Waits on the bell only once both the message queue and the send queue are drained.
    bell_.Wait();
  }
}

bool TMultiMediaMidi::SyncMessages(uint32_t milliseconds) {
  // With no thread running there is nothing to wait for, so the call counts as synced.
  if (!thread_.IsRunning()) return true;
  std::unique_lock<std::mutex> lock(syncMutex_);
  const uint64_t ticket = ++syncRequested_;
  // The lock is held while posting, and wait_for releases it while waiting. The result is false if
  // the post fails or the bound passes.
  if (!messages_.Post(kMsgSync, uintptr_t(ticket))) return false;
  return synced_.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return syncHandled_ >= ticket; });
}

void TMultiMediaMidi::PortLost(bool input, int32_t device) {
  IMidiOwner* owner = GetOwner();
  if (!owner) return;
  // The copy keeps the pointer cell alive in the lambda even after the driver is gone. The
  // destructor nulls what it points to.
  std::shared_ptr<TMultiMediaMidi*> alive = alive_;
  // Closing and telling the user are the GUI thread's: the lists are its own.
  owner->PostToGui([alive, input, device] {
    TMultiMediaMidi* self = *alive;
    if (!self) return;
    // The name is read before closing, because a closed port is reported by its name.
    TStr name = input ? self->GetInPortName(device) : self->GetOutPortName(device);
    const int32_t result = input ? self->CloseInPort(device) : self->CloseOutPort(device);
    // The message appears only if the port was still open, so a lost port that was already closed
    // stays silent.
    if (result == kOpened) ShowPortMessage(PortGone(), name);
  });
}
