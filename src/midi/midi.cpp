/*
 * Routes MIDI between the engine and an ensemble's instruments. A replaceable maker builds the
 * driver object, and a do-nothing TNoMidi is the fallback. A static installer registers
 * CreateMidiInOut as the port factory during static initialisation. Instruments register per
 * channel as receivers. Receive masks the incoming fields, takes the engine lock, and then either
 * drives the audio clock for system messages or hands the message to each receiver on its channel
 * through Learn and Dispatch. Senders pack a short message into one word for the device, and two
 * atomic flags record activity until the GUI takes them.
 */
#include "src/midi/midi.h"

#include "src/engine/audioio.h"
#include "src/mod/instr.h"
#include "src/mod/mod.h"

#include <algorithm>

namespace {
// Set through SetMidiMaker. While it is null, CreateMidiInOut falls back to TNoMidi.
TMidiMaker midiMaker = nullptr;

// The middle of a controller's range, where an endless encoder sends from.
constexpr int32_t kCentre = 64;

// True from 56 to 72 except the centre itself: 56 and 72 qualify, while 64 and 73 do not.
bool InLearnZone(int32_t v) { return v >= 56 && v <= 72 && v != kCentre; }
// True outside 62..66, that is, more than two steps from the centre.
bool OutsideCentre(int32_t v) { return v < 62 || v > 66; }

// Incremental when the controller keeps sending values around the centre.
bool LearnIncremental(int32_t v, int32_t w) {
  // v is the new value and w the previous one. A value of exactly 64, or one outside the zone,
  // means absolute mode.
  if (!InLearnZone(v)) return false;
  if (v == w) return true;
  // Both values are on the same side of the centre, so both must lie in the zone. Example: 60 then
  // 58 gives true; 60 then 50 gives false.
  if ((v < kCentre) == (w < kCentre)) return InLearnZone(w);
  // The values are on opposite sides, so the mode is incremental unless both are far from the
  // centre. Example: 63 and 65 give true; 58 and 70 both lie outside 62..66 and give false.
  return !(OutsideCentre(v) && OutsideCentre(w));
}
} // namespace

// Registers the factory again, so a maker set after static start-up is still used. Returns the old
// maker so the caller can restore it.
TMidiMaker SetMidiMaker(TMidiMaker maker) {
  SetMidiPortFactory(CreateMidiInOut);
  TMidiMaker previous = midiMaker;
  midiMaker = maker;
  return previous;
}

// A maker that returns null also falls back to TNoMidi, so the result is never null.
IMidiInOut* CreateMidiInOut(IMidiOwner* owner) {
  TMidiInOut* midi = midiMaker ? midiMaker(owner) : nullptr;
  if (!midi) midi = new TNoMidi(owner);
  return midi;
}

namespace {
// Every program with the MIDI base gives its ensembles a MIDI driver.
struct InstallMidiPortFactory {
  // Runs during static initialisation of this file, before any ensemble asks for a port.
  InstallMidiPortFactory() { SetMidiPortFactory(CreateMidiInOut); }
} installMidiPortFactory;
} // namespace

TMidiInOut::TMidiInOut(IMidiOwner* owner) : owner_(owner) {}

TMidiInOut::~TMidiInOut() = default;

void TMidiInOut::Open() { OpenDevices(); }
void TMidiInOut::Close() { CloseDevices(); }

// Null instruments and out-of-range channels are ignored. On a full channel the new receiver is
// dropped silently, and the same instrument may be added twice.
void TMidiInOut::AddReceiver(KInstr* instr, int32_t channel) {
  if (!instr || channel < 0 || channel >= kChannels) return;
  TLockGuard guard(EngineCriticalSection());
  if (counts_[channel] >= kMaxReceivers) return;
  receivers_[channel][counts_[channel]++] = instr;
}

void TMidiInOut::RemoveReceiver(KInstr* instr, int32_t channel) {
  if (channel < 0 || channel >= kChannels) return;
  TLockGuard guard(EngineCriticalSection());
  int32_t& n = counts_[channel];
  for (int32_t i = 0; i < n; ++i) {
    if (receivers_[channel][i] != instr) continue;
    // Shifts the later receivers down to keep their order, then clears the freed last slot. Only
    // the first match is removed.
    for (int32_t j = i; j + 1 < n; ++j) receivers_[channel][j] = receivers_[channel][j + 1];
    receivers_[channel][--n] = nullptr;
    return;
  }
}

// Out-of-range channels read as empty, so GetReceiver returns nullptr for them.
int32_t TMidiInOut::GetReceiverCount(int32_t channel) const {
  return channel >= 0 && channel < kChannels ? counts_[channel] : 0;
}

KInstr* TMidiInOut::GetReceiver(int32_t channel, int32_t i) const {
  return i >= 0 && i < GetReceiverCount(channel) ? receivers_[channel][i] : nullptr;
}

// ---------------------------------------------------------------------------
// Senders

void TMidiInOut::Send(int32_t port, uint32_t status, int32_t channel, int32_t data1, int32_t data2) {
  // Status and channel share the low byte, data1 is the second byte and data2 the third. Each part
  // is masked first so an oversized value cannot spill into the next byte.
  uint32_t message = (status | uint32_t(channel & midi::kChannelMask)) | (uint32_t(data1 & midi::kDataMask) << 8) |
                     (uint32_t(data2 & midi::kDataMask) << 16);
  SendShortMessage(port, message);
}

void TMidiInOut::SendNoteOff(int32_t port, int32_t channel, int32_t note, int32_t velocity) {
  Send(port, midi::Status(midi::kNoteOff), channel, note, velocity);
}
void TMidiInOut::SendNoteOn(int32_t port, int32_t channel, int32_t note, int32_t velocity) {
  Send(port, midi::Status(midi::kNoteOn), channel, note, velocity);
}
void TMidiInOut::SendPolyPressure(int32_t port, int32_t channel, int32_t note, int32_t value) {
  Send(port, midi::Status(midi::kPolyPressure), channel, note, value);
}
void TMidiInOut::SendControlChange(int32_t port, int32_t channel, int32_t controller, int32_t value) {
  Send(port, midi::Status(midi::kControlChange), channel, controller, value);
}
void TMidiInOut::SendProgramChange(int32_t port, int32_t channel, int32_t program) {
  Send(port, midi::Status(midi::kProgramChange), channel, program, 0);
}
void TMidiInOut::SendChannelPressure(int32_t port, int32_t channel, int32_t value) {
  Send(port, midi::Status(midi::kChannelPressure), channel, value, 0);
}
void TMidiInOut::SendPitchBend(int32_t port, int32_t channel, int32_t data1, int32_t data2) {
  Send(port, midi::Status(midi::kPitchBend), channel, data1, data2);
}

// ---------------------------------------------------------------------------
// Activity and injection

int32_t TMidiInOut::TakeInActivity() { return inActivity_.exchange(0); }
// exchange(0) reads and clears in one step, so each raised flag is reported by exactly one call.
int32_t TMidiInOut::TakeInstrumentActivity() { return instrActivity_.exchange(0); }

// Goes through Receive as a note-on on the current instrument's channel. Every receiver on that
// channel therefore gets it, not only the current instrument.
void TMidiInOut::InjectNote(int32_t note, int32_t velocity) {
  KInstr* current = owner_ ? owner_->GetCurrentInstr() : nullptr;
  if (current) Receive(midi::kNoteOn, current->GetChannelIndex(), note, velocity);
}

// ---------------------------------------------------------------------------
// The dispatch

void TMidiInOut::Receive(int32_t kind, int32_t channel, int32_t data1, int32_t data2) {
  // Masking first keeps the channel index inside the receiver arrays.
  kind &= midi::kKindMask;
  channel &= midi::kChannelMask;
  data1 &= midi::kDataMask;
  data2 &= midi::kDataMask;
  // Voice allocation must never race the block loop or a structure change.
  TLockGuard guard(EngineCriticalSection());
  try {
    if (kind == midi::kSystem) {
      // System messages drive the audio clock only while external sync is on. Their channel field
      // says which system message it is.
      if (!IsExternalSync() || !owner_) return;
      IAudioInOut* audio = owner_->GetAudio();
      if (!audio) return;
      switch (channel) {
      case midi::kClock: audio->ClockTick(); break;
      case midi::kStart:
      case midi::kContinue:
        audio->StartClock();
        owner_->PostViewRefresh();
        break;
      case midi::kStop:
        audio->StopClock();
        owner_->PostViewRefresh();
        break;
      default: break;
      }
      return;
    }
    KInstr* current = owner_ ? owner_->GetCurrentInstr() : nullptr;
    // Kept for the next learn test. For note messages it ends as the note after the last
    // receiver's shift.
    int32_t lastNote = data1;
    for (int32_t i = 0; i < counts_[channel]; ++i) {
      KInstr* instr = receivers_[channel][i];
      // Learning needs two control changes in a row with the same controller and channel. The
      // first of them only records lastData1_ and lastChannel_.
      if (instr->GetControllerMode() && kind == midi::kControlChange && data1 == lastData1_ && channel == lastChannel_)
        Learn(instr, data1, data2);
      Dispatch(instr, kind, data1, data2);
      // Note-off, note-on and poly pressure carry a note in their first byte.
      if (kind <= midi::kPolyPressure) lastNote = std::clamp(data1 + instr->GetNoteShift(), 0, 127);
      if (instr == current) instrActivity_.store(1);
      // The list may have changed under a learn: stop at its end.
      if (i >= counts_[channel]) break;
    }
    // Stored even when the channel has no receivers, so the learn test always compares with the
    // last message received.
    lastData1_ = lastNote;
    lastData2_ = data2;
    lastChannel_ = channel;
    inActivity_.store(1);
  } catch (...) {
    // Nothing on the MIDI thread may throw into the driver: the error stays
    // recorded for the GUI to show.
    RecordCurrentException();
  }
}

void TMidiInOut::Learn(KInstr* instr, int32_t controller, int32_t value) {
  // Compares the new value with the previous message's data2, which Receive has not yet
  // overwritten.
  bool incremental = LearnIncremental(value, lastData2_);
  KSModul* owner = instr->GetOwner();
  if (!owner) return;
  // Without a control to learn nothing changes: a controller moved before
  // the user picked one must not take it from the controls that have it.
  bool marked = false;
  // This first pass only asks whether any panel module is marked. Returning early leaves every
  // existing assignment intact.
  for (int32_t i = 0; i < owner->GetPanelModuleCount() && !marked; ++i)
    if (KSModul* m = owner->GetPanelModule(i)) marked = m->IsLearnMarked();
  if (!marked) return;
  for (int32_t i = 0; i < owner->GetPanelModuleCount(); ++i) {
    KSModul* m = owner->GetPanelModule(i);
    if (!m) continue;
    if (!m->IsLearnMarked()) {
      // An unmarked module already bound to this controller loses that binding, so the controller
      // ends up driving only the marked controls.
      if (m->IsRemote() && m->GetRemoteKind() == kRemoteByController && m->GetControllerNo() == controller)
        m->SetRemote(false);
      continue;
    }
    m->SetRemoteKind(kRemoteByController);
    m->SetControllerNo(controller);
    m->SetIncremental(incremental);
    m->SetRemote(true);
    // Ends controller mode for the instrument, so the next control change is dispatched without
    // learning. The loop still binds every other marked module.
    instr->SetControllerMode(false);
    if (owner_) owner_->PostViewRefresh();
  }
}

void TMidiInOut::Dispatch(KInstr* instr, int32_t kind, int32_t data1, int32_t data2) {
  // Applies the note shift and clamps to 0..127; for example, 120 with a shift of 12 gives 127.
  // The key range below is tested on the unshifted note.
  int32_t note = std::clamp(data1 + instr->GetNoteShift(), 0, 127);
  switch (kind) {
  case midi::kNoteOn:
    // A note-on with velocity 0 falls through to the note-off case, which passes velocity 0.
    if (data2 > 0) {
      if (data1 >= instr->GetLowerKey() && data1 <= instr->GetUpperKey()) instr->NoteOn(note, data2);
      break;
    }
    [[fallthrough]];
  // The note-off velocity is passed negated.
  case midi::kNoteOff: instr->NoteOff(note, -data2); break;
  case midi::kPolyPressure:
    if (instr->GetSourceCount(KInstr::kPolyPressureList) > 0) instr->PolyPressure(note, data2);
    break;
  case midi::kControlChange:
    // Hold and sustain switch at midi::kSwitchOn. The message still reaches Controller afterwards.
    if (data1 == instr->GetHoldController()) {
      if (data2 < midi::kSwitchOn) instr->SostenutoOff();
      else instr->SostenutoOn();
    }
    if (data1 == instr->GetSustainController()) {
      if (data2 < midi::kSwitchOn) instr->SustainOff();
      else instr->SustainOn();
    }
    instr->Controller(data1, data2);
    break;
  case midi::kProgramChange:
    instr->ProgramChange(data1);
    if (instr->IsSnapRecallByMidi()) {
      instr->RecallSnap(data1, nullptr, false);
      if (owner_) owner_->PostViewRefresh();
    }
    break;
  case midi::kChannelPressure: instr->ChannelPressure(data1); break;
  case midi::kPitchBend: instr->PitchBend(data1, data2); break;
  default: break;
  }
}

// Out of line: built inline into a derived class's constructor, GCC 12 takes
// the virtual base's place for a read outside the object and warns.
TNoMidi::TNoMidi(IMidiOwner* owner) : TMidiInOut(owner) {}
