/*
 * Implements the port to the sound card's kernel driver and the simulated card that answers it.
 * Every port call reaches the card through CardNow, which reads a process-wide shared pointer
 * under cardMutex and may switch a card on from the environment once. Control decodes each record
 * under the card's own mutex and hands register traffic to ReadRegister and WriteRegister, which
 * keep the control, pending-event, status and position state. Advance, called by a test or by the
 * real-time pacer thread, moves running channels through MoveChannel, which copies words between
 * DMA allocations, captured play words and the record source, then raises block events and signals
 * the registered CardWake.
 */
#include "platform/carddriver.h"

#include "platform/sys.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

namespace platform {

// ---------------------------------------------------------------- wake

void CardWake::Signal() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = true;
  }
  // The flag is set under the lock, so a Wait that starts later still sees it; notifying after
  // unlocking lets the waiter take the mutex at once.
  cv_.notify_one();
}

bool CardWake::Wait(uint32_t milliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is checked before any waiting, so a Signal given before Wait returns at once.
  cv_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return signalled_; });
  bool woken = signalled_;
  // Taking the signal clears it: several Signals before one Wait count as one wake.
  signalled_ = false;
  return woken;
}

// ---------------------------------------------------------------- the port

namespace {

// Guards currentCard and environmentCard only; the card's own state has its own mutex.
std::mutex cardMutex;
std::shared_ptr<SimulatedCard> currentCard;
// The card the environment switched on, while it is the current one.
const SimulatedCard* environmentCard = nullptr;

// The card switched on by the environment, once.
void SwitchOnFromEnvironment() {
  // Read and written only with cardMutex held, since both callers take it first; the environment
  // is consulted once per process, so a later SwitchOff is not undone.
  static bool checked = false;
  if (checked) return;
  checked = true;
  const char* on = std::getenv("QUORVEX_SIMULATED_CARD");
  // A card a test switched on before the first lookup is kept.
  if (on && std::strcmp(on, "1") == 0 && !currentCard) {
    currentCard = std::make_shared<SimulatedCard>();
    currentCard->RunInRealTime();
    environmentCard = currentCard.get();
  }
}

// Returns a copy of the shared pointer, so the caller keeps the card alive even if SwitchOff runs
// meanwhile.
std::shared_ptr<SimulatedCard> CardNow() {
  std::lock_guard<std::mutex> lock(cardMutex);
  SwitchOnFromEnvironment();
  return currentCard;
}

// Forwards to a timer that a test owns.
class BorrowedTimer : public PeriodicTimer {
public:
  // Forwards without owning, so destroying the caller's unique_ptr leaves the test's timer alone.
  explicit BorrowedTimer(PeriodicTimer* timer) : timer_(timer) {}
  bool Start(uint32_t periodMs, Callback callback, void* user) override { return timer_->Start(periodMs, callback, user); }
  void Stop() override { timer_->Stop(); }
  bool IsRunning() const override { return timer_->IsRunning(); }
  bool IsBeingStopped() const override { return timer_->IsBeingStopped(); }
  void SetPeriod(uint32_t periodMs) override { timer_->SetPeriod(periodMs); }

private:
  PeriodicTimer* timer_;
};

} // namespace

struct KernelDriver {
  // Each handle holds its own reference: a card switched off or replaced lives on, and keeps
  // answering controls, until its last handle closes.
  std::shared_ptr<SimulatedCard> card;
};

KernelDriver* OpenKernelDriver(const std::string& path) {
  std::shared_ptr<SimulatedCard> card = CardNow();
  if (!card || path != kCardDriverPath || card->GetFaults().noDriver) return nullptr;
  // Counted only after the path and fault checks pass.
  card->HandleOpened();
  return new KernelDriver{card};
}

bool ControlKernelDriver(KernelDriver* driver, uint32_t code, void* record, size_t size) {
  if (!driver || !record) return false;
  return driver->card->Control(code, record, size);
}

void CloseKernelDriver(KernelDriver* driver) {
  if (!driver) return;
  driver->card->HandleClosed();
  delete driver;
}

void SettleCard(uint32_t milliseconds) {
  std::shared_ptr<SimulatedCard> card = CardNow();
  if (!card) {
    SleepMs(milliseconds);
    return;
  }
  // With a simulated card no time passes: the pause is only logged, so tests run without waiting.
  card->LogSettle(milliseconds);
}

std::unique_ptr<PeriodicTimer> CreateCardTimer() {
  std::shared_ptr<SimulatedCard> card = CardNow();
  if (card && card->Timer()) return std::make_unique<BorrowedTimer>(card->Timer());
  return CreatePeriodicTimer();
}

SimulatedCard& SimulatedCard::SwitchOn() {
  std::lock_guard<std::mutex> lock(cardMutex);
  // Earlier handles keep the old card; environmentCard is cleared so IsOnForTheRun answers false
  // for a test's card.
  currentCard = std::make_shared<SimulatedCard>();
  environmentCard = nullptr;
  return *currentCard;
}

void SimulatedCard::SwitchOff() {
  std::lock_guard<std::mutex> lock(cardMutex);
  currentCard.reset();
  environmentCard = nullptr;
}

// The raw pointer is kept alive only by currentCard and open handles, so it can dangle once
// SwitchOff or SwitchOn runs.
SimulatedCard* SimulatedCard::Current() { return CardNow().get(); }

bool SimulatedCard::IsOnForTheRun() {
  std::lock_guard<std::mutex> lock(cardMutex);
  SwitchOnFromEnvironment();
  // True only while the environment's card is still the current one.
  return currentCard && currentCard.get() == environmentCard;
}

// ---------------------------------------------------------------- the card

struct SimulatedCard::Allocation {
  // Bus address without flag bits; FindAllocation compares against it.
  uint32_t pageTablePhys = 0;
  uint32_t pages = 0;
  std::unique_ptr<uint32_t[]> pageTable;
  uint32_t* memory = nullptr; // page aligned
  size_t Bytes() const { return size_t(pages) * kCardPageBytes; }
  // Memory comes from aligned array new, so it must go back through the matching aligned delete.
  ~Allocation() { ::operator delete[](memory, std::align_val_t(kCardPageBytes)); }
};

SimulatedCard::SimulatedCard() = default;

SimulatedCard::~SimulatedCard() {
  // The pacer sees the flag at its next tick and ends; it must be joined before the members it
  // uses go.
  pacing_.store(false);
  if (pacer_.joinable()) pacer_.join();
}

void SimulatedCard::RunInRealTime() {
  // The exchange makes a second call a no-op.
  if (pacing_.exchange(true)) return;
  pacer_ = std::thread([this] {
    constexpr uint64_t kRate = 44100;
    constexpr uint32_t kTickMs = 5;
    uint64_t start = MonotonicNs(), done = 0;
    while (pacing_.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs));
      // Frames come from total elapsed time rather than summed ticks, so late wakeups do not
      // drift. At 5 ms elapsed, 5,000,000 × 44100 / 10^9 = 220 frames are due; at 10 ms, 441 are
      // due and Advance(221) runs.
      uint64_t due = (MonotonicNs() - start) * kRate / 1000000000ull;
      if (due > done) Advance(uint32_t(due - done));
      done = due;
    }
  });
}

void SimulatedCard::SetFaults(const Faults& faults) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_ = faults;
}

SimulatedCard::Faults SimulatedCard::GetFaults() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return faults_;
}

void SimulatedCard::HandleOpened() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++openHandles_;
  ++opens_;
}

int SimulatedCard::Opens() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return opens_;
}

void SimulatedCard::HandleClosed() {
  std::lock_guard<std::mutex> lock(mutex_);
  --openHandles_;
  // The wake goes with the last handle, so Advance never signals a CardWake whose thread may be
  // gone.
  if (openHandles_ == 0) wake_ = nullptr; // a registered thread goes with the last handle
}

int SimulatedCard::OpenHandles() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return openHandles_;
}

int SimulatedCard::Registrations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return registrations_;
}

void SimulatedCard::UseTimer(PeriodicTimer* timer) {
  std::lock_guard<std::mutex> lock(mutex_);
  timer_ = timer;
}

PeriodicTimer* SimulatedCard::Timer() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return timer_;
}

void SimulatedCard::LogSettle(uint32_t milliseconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  log_.push_back({LogEntry::Settle, 0, milliseconds});
}

std::vector<SimulatedCard::LogEntry> SimulatedCard::Log() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

void SimulatedCard::ClearLog() {
  std::lock_guard<std::mutex> lock(mutex_);
  log_.clear();
}

uint32_t SimulatedCard::Peek(uint32_t offset) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Unaligned offsets and offsets past the 512-byte register file read 0. Unlike ReadRegister,
  // pending events are left alone and fault answers are not applied.
  if (offset >= card_reg::kCount || offset % 4) return 0;
  if (offset == card_reg::kStatus) return status_;
  for (int c = 0; c < 4; ++c)
    if (offset == card_reg::PositionRegister(c)) return positions_[c];
  return registers_[offset / 4];
}

uint32_t SimulatedCard::EventsRaised(int channel) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return channel >= 0 && channel < 4 ? eventsRaised_[channel] : 0;
}

size_t SimulatedCard::Allocations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return allocations_.size();
}

uint64_t SimulatedCard::Frames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_;
}

std::vector<uint32_t> SimulatedCard::Played(int channel) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return channel >= 0 && channel < 4 ? played_[channel] : std::vector<uint32_t>();
}

std::vector<int16_t> SimulatedCard::PlayedOutput(int output) const {
  // The place of each output in a frame of four samples: 1, 3, 2, 4.
  static const int place[4] = {0, 2, 1, 3};
  std::vector<int16_t> samples;
  if (output < 1 || output > 8) return samples;
  // Outputs 1 to 4 come from channel 1 and outputs 5 to 8 from channel 3.
  std::vector<uint32_t> words = Played(output <= 4 ? 1 : 3);
  // p picks one of a frame's four 16-bit halves: word p/2, high half when p is odd. Output 3 gives
  // p=1, the first word's high half; output 2 gives p=2, the second word's low half.
  int p = place[(output - 1) % 4];
  // Only whole two-word frames are read; a trailing odd word is skipped.
  for (size_t w = 0; w + 1 < words.size(); w += 2) {
    uint32_t word = words[w + size_t(p / 2)];
    samples.push_back(int16_t(uint16_t(p % 2 ? word >> 16 : word & 0xFFFF)));
  }
  return samples;
}

void SimulatedCard::ClearPlayed() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& p : played_) p.clear();
}

void SimulatedCard::SetRecordSource(std::function<uint32_t(uint64_t)> source) {
  std::lock_guard<std::mutex> lock(mutex_);
  recordSource_ = std::move(source);
}

SimulatedCard::Allocation* SimulatedCard::FindAllocation(uint32_t pageTablePhys) {
  for (auto& a : allocations_)
    if (a->pageTablePhys == pageTablePhys) return a.get();
  return nullptr;
}

bool SimulatedCard::Control(uint32_t code, void* record, size_t size) {
  // Unknown codes, short records and refused fields all leave this false.
  bool ok = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    switch (code) {
    case kCardVersion:
      if (size < sizeof(CardVersionRecord)) break;
      static_cast<CardVersionRecord*>(record)->version = faults_.wrongVersion ? kCardDriverVersion - 1 : kCardDriverVersion;
      ok = true;
      break;
    case kCardReadReg:
    case kCardWriteReg: {
      if (size < sizeof(CardRegRecord)) break;
      auto* r = static_cast<CardRegRecord*>(record);
      // Only card 0 and aligned offsets inside the register file are served.
      if (r->card != 0 || r->offset >= card_reg::kCount || r->offset % 4) break;
      if (code == kCardReadReg) r->value = ReadRegister(r->offset);
      else WriteRegister(r->offset, r->value);
      ok = true;
      break;
    }
    case kCardReadConfig: {
      if (size < sizeof(CardConfigRecord)) break;
      auto* r = static_cast<CardConfigRecord*>(record);
      // Offsets below the base fail. Any other offset or width succeeds with value 0, except width
      // 2 at offsets 0 and 2, which give the IDs, or other IDs under the wrongIds fault.
      if (r->card != 0 || r->offset < kCardConfigBase) break;
      uint32_t offset = r->offset - kCardConfigBase;
      r->value = 0;
      if (offset == 0 && r->width == 2) r->value = faults_.wrongIds ? 0x10EC : card_reg::kVendorId;
      if (offset == 2 && r->width == 2) r->value = faults_.wrongIds ? 0x8139 : card_reg::kDeviceId;
      ok = true;
      break;
    }
    case kCardRegister: {
      if (size < sizeof(CardServiceRecord)) break;
      auto* r = static_cast<CardServiceRecord*>(record);
      // A later registration replaces the earlier wake, so only one thread is signalled.
      wake_ = r->wake;
      ++registrations_;
      ok = true;
      break;
    }
    case kCardAllocate: {
      if (size < sizeof(CardAllocRecord)) break;
      auto* r = static_cast<CardAllocRecord*>(record);
      // Zero or more than 256 pages give no memory, yet the call succeeds, so callers must check
      // buffer for null.
      if (faults_.allocationFails || r->pages == 0 || r->pages > 256) {
        r->buffer = nullptr;
        r->pageTable = nullptr;
        r->pageTablePhys = 0;
        ok = true; // the call works; there is no memory
        break;
      }
      auto a = std::make_unique<Allocation>();
      a->pages = r->pages;
      a->memory = static_cast<uint32_t*>(::operator new[](a->Bytes(), std::align_val_t(kCardPageBytes)));
      std::memset(a->memory, 0xA5, a->Bytes()); // fresh DMA memory is not clean
      a->pageTable = std::make_unique<uint32_t[]>(a->pages);
      // Bus addresses carry flag bits in their low 12 bits, which the
      // driver's user must clear.
      a->pageTablePhys = nextPhys_;
      // Bus addresses only grow and are never reused. A first 2-page allocation puts its table at
      // 0x100000 and its pages at 0x101000|3 and 0x102000|3, and leaves nextPhys_ at 0x103000.
      nextPhys_ += kCardPageBytes;
      for (uint32_t p = 0; p < a->pages; ++p) {
        a->pageTable[p] = nextPhys_ | 0x3;
        nextPhys_ += kCardPageBytes;
      }
      // The flag bit is added here; MoveChannel masks the low 12 bits off again before its lookup.
      r->pageTablePhys = a->pageTablePhys | 0x1;
      r->pageTable = a->pageTable.get();
      r->buffer = a->memory;
      allocations_.push_back(std::move(a));
      ok = true;
      break;
    }
    case kCardFree: {
      if (size < sizeof(CardAllocRecord)) break;
      auto* r = static_cast<CardAllocRecord*>(record);
      for (size_t i = 0; i < allocations_.size(); ++i) {
        // Matches by buffer pointer; an unknown buffer leaves ok false. Erasing frees both the
        // memory and the page table handed out.
        if (allocations_[i]->memory != r->buffer) continue;
        allocations_.erase(allocations_.begin() + long(i));
        ok = true;
        break;
      }
      break;
    }
    default: break;
    }
  }
  return ok;
}

uint32_t SimulatedCard::ReadRegister(uint32_t offset) {
  using namespace card_reg;
  switch (offset) {
  case kMainControl: {
    // Reading takes the pending events: they replace the low four bits once and are then cleared.
    // With control_ 0x13 and pending 0x2, the reads give 0x12, then 0x10.
    uint32_t events = pending_;
    pending_ = 0;
    return (control_ & ~0xFu) | events;
  }
  // 0 reads as done; the fault answers a value that is neither 0 nor kUploadDone.
  case kUpload: return faults_.uploadStuck ? 0x100 : 0;
  case kI2cControl: return faults_.i2cStuck ? kI2cBusy : 0;
  case kStatus: return status_;
  default: break;
  }
  for (int c = 0; c < 4; ++c)
    if (offset == PositionRegister(c)) return positions_[c];
  return registers_[offset / 4];
}

void SimulatedCard::WriteRegister(uint32_t offset, uint32_t value) {
  using namespace card_reg;
  // Every write is logged, before any of its effects.
  log_.push_back({LogEntry::Write, offset, value});
  uint32_t old = registers_[offset / 4];
  registers_[offset / 4] = value;
  switch (offset) {
  case kMainControl: {
    // The high half says which low bits to change. Writing 0x00030001 sets bit 0, clears bit 1 and
    // leaves the others.
    uint32_t mask = value >> 16;
    control_ = (control_ & ~mask) | (value & mask & 0xFFFF);
    pending_ &= control_ & 0xF; // an event switched off is dropped
    // The register holds the merged control, not the written word.
    registers_[offset / 4] = control_;
    return;
  }
  case kEventStatus:
    // Writing the DMA error bit clears it from the status; other bits are ignored.
    if (value & kDmaErrorBit) status_ &= ~kDmaErrorBit;
    return;
  case kTestWord:
    loopbackWord_ = value;
    loopbackArmed_ = true;
    return;
  case kAudioControl:
    // Only a change of the transfer bits from off to on starts transfers, so rewriting them while
    // running does not repeat the loopback.
    if (!(old & kTransferMask) && (value & kTransferMask)) StartTransfers();
    return;
  default: break;
  }
  for (int c = 0; c < 4; ++c) {
    if (offset != PositionRegister(c)) continue;
    // Writing 0 resets the position unless positionSticks is set; other values are stored but do
    // not move it.
    if (value == 0 && !faults_.positionSticks) positions_[c] = 0;
  }
}

struct SimulatedCard::Channel {
  uint32_t* memory;
  uint32_t bytes;
};

// A test word written before the transfers start comes back as the first
// recorded frame: the card's loopback check.
void SimulatedCard::StartTransfers() {
  using namespace card_reg;
  // Needs an armed test word and the record slot; otherwise the word stays armed.
  if (!loopbackArmed_ || !(registers_[kSlotList1 / 4] & kSlotRecord)) return;
  uint32_t ptWord = registers_[(kDmaBase + 8) / 4];
  // The low 12 flag bits are cleared before the lookup.
  Allocation* a = FindAllocation(ptWord & ~0xFFFu);
  uint32_t bytes = registers_[(kDmaBase + 4) / 4];
  if (!a || bytes == 0 || bytes > a->Bytes()) return;
  // The word lands at channel 0's current position; disarming it makes one test word give one
  // loopback.
  a->memory[(positions_[0] % bytes) / 4] = loopbackWord_;
  loopbackArmed_ = false;
}

void SimulatedCard::MoveChannel(int c, uint64_t frame, bool& event) {
  using namespace card_reg;
  // Channel c's registers begin at kDmaBase + 12c: for c=3 that is 184, with the size at 188 and
  // the page-table word at 192.
  uint32_t base = kDmaBase + kDmaStride * uint32_t(c);
  uint32_t bytes = registers_[(base + 4) / 4];
  Allocation* a = FindAllocation(registers_[(base + 8) / 4] & ~0xFFFu);
  // A buffer under 16 bytes, larger than its allocation, or with no allocation leaves the channel
  // still.
  if (!a || bytes < 16 || bytes > a->Bytes()) return;
  uint32_t& pos = positions_[c];
  // A position past a buffer that has shrunk starts again at 0.
  if (pos >= bytes) pos = 0;
  bool play = c == 1 || c == 3;
  // Play reads two words (8 bytes) a frame; record writes one word (4 bytes), or silence without a
  // source.
  if (play) {
    played_[c].push_back(a->memory[pos / 4]);
    played_[c].push_back(a->memory[pos / 4 + 1]);
    pos += 8;
  } else {
    a->memory[pos / 4] = recordSource_ ? recordSource_(frame) : 0;
    pos += 4;
  }
  // Events fall on half and whole buffers, only where the position lands exactly. For 4096 bytes
  // of play, frame 256 reaches 2048 and frame 512 reaches 4096, raises an event and wraps.
  uint32_t block = bytes / 2;
  if (pos % block == 0) {
    // Every boundary is counted; a pending event and a wake come only when bit c of the control is
    // on.
    ++eventsRaised_[c];
    if (control_ & (1u << c)) {
      pending_ |= 1u << c;
      if (faults_.dmaError) status_ |= kDmaErrorBit;
      event = true;
    }
  }
  if (pos >= bytes) pos = 0;
}

// The wake is signalled under the card's lock: the thread that registered it
// may go away (and its wake with it) only after its handle has closed.
void SimulatedCard::Advance(uint32_t frames) {
  using namespace card_reg;
  std::lock_guard<std::mutex> lock(mutex_);
  for (uint32_t f = 0; f < frames; ++f) {
    bool event = false;
    bool running = (registers_[kAudioControl / 4] & kTransferMask) != 0;
    uint32_t slots = registers_[kSlotList1 / 4];
    if (running) {
      if (slots & kSlotPlay) {
        // Channels 1 and 3 run on the play slot and channel 0 on the record slot; channel 2 never
        // moves here.
        MoveChannel(1, frames_, event);
        MoveChannel(3, frames_, event);
      }
      if (slots & kSlotRecord) MoveChannel(0, frames_, event);
    }
    // The clock counts stopped frames too, so record-source frame numbers follow the clock.
    ++frames_;
    // At most one signal per frame, however many channels reached a boundary.
    if (event && wake_) wake_->Signal();
  }
}

} // namespace platform
