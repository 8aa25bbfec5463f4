// Control values: the step of a panel or MIDI source module, its value table
// and range, and how a new value reaches the engine and MIDI out.
#include "src/engine/audioio.h"
#include "src/engine/control_routines.h"
#include "src/engine/display_routines.h"
#include "src/engine/event_routines.h"
#include "src/engine/routine_util.h"
#include "src/engine/source_handlers.h"
#include "src/engine/tables.h"
#include "src/engine/voice_state.h"
#include "src/mod/midi_port.h"
#include "src/mod/instr.h"
#include "src/mod/mod.h"
#include "src/mod/moddata.h"
#include "src/engine/module_types.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <optional>

namespace {
bool HasTableType(const KSModul* m) {
  if (!m->IsCategory(kCatSource)) return false;
  for (TModuleType t : {kTypeFader, kTypeOldGate, kTypeSingleTriggerGate, kTypeNoteOnVelocity,
                        kTypeNoteOffVelocity, kTypeGate, kTypeNotePitch, kTypeSelectedNoteGate,
                        kTypePolyPressure, kTypePitchBend, kTypeChannelPressure, kTypeController,
                        kTypeSelectedPolyPressure, kTypeProgramChange})
    if (m->IsType(t)) return true;
  return false;
}
} // namespace

void KSModul::EnsureTables() {
  if (!valueTable_ && HasTableType(this)) {
    valueTable_ = std::make_unique<float[]>(kSteps);
    for (int32_t k = 0; k < kSteps; ++k) valueTable_[k] = minimum_ + float(k) / 127.0f * (maximum_ - minimum_);
  }
  if (!snapSteps_ && IsSnapControl()) snapSteps_ = std::make_unique<int32_t[]>(kSteps);
}

void KSModul::InitControlTables() {
  if (IsCategory(kCatSource) || IsCategory(kCatSwitch)) {
    if (params_[kSourceNumberParam] == 0) params_[kSourceNumberParam] = 1; // controller or note number
    EnsureTables();
  }
  ApplyTypeRange();
}

namespace {

// The range a type gives a new module: sources whose value is their
// minimum send 1; a pitch, a note and a bend cover their MIDI spans; level
// displays show decibels; the event smoother starts switched on.
struct TTypeRange {
  TModuleType type;
  float minimum;
  std::optional<float> maximum; // none: the maximum stays
  bool table;                   // the value table follows (through the control range)
};
const TTypeRange kTypeRanges[] = {
    {kTypeConstant, 1.0f, {}, false},
    {kTypeNotePitch, 0.0f, 127.0f, true},
    {kTypePitchBend, -2.0f, 2.0f, true},
    {kTypeClockTick, 1.0f, {}, false},
    {kTypeClockStartStop, 1.0f, {}, false},
    {kTypeClockStartStopTwin, 1.0f, {}, false},
    {kTypeClockSync, 1.0f, {}, false},
    {kTypeAudioToEventSmoothed, 200.0f, {}, false},
    {kTypeLevelLamp, -20.0f, 20.0f, false},
    {kTypeLevelMeter, -40.0f, 0.0f, false},
    {kTypeMidiNoteOut, 0.0f, 127.0f, false},
    {kTypeMidiPitchBendOut, -2.0f, 2.0f, false},
};

} // namespace

void KSModul::ApplyTypeRange() {
  for (const TTypeRange& r : kTypeRanges) {
    if (!IsType(r.type)) continue;
    const float maximum = r.maximum.value_or(maximum_);
    if (r.table) {
      SetControlRange(r.minimum, midiLower_, maximum, midiUpper_, float(stepSize_));
    } else {
      minimum_ = r.minimum;
      maximum_ = maximum;
      UpdateEngineSettings();
    }
  }
}

float KSModul::GetTableValue(int32_t step) const {
  return valueTable_ ? valueTable_[std::clamp(step, 0, kSteps - 1)] : 0.0f;
}

int32_t KSModul::GetSnapStep(int32_t i) const {
  return snapSteps_ && i >= 0 && i < kSteps ? snapSteps_[i] : 0;
}

void KSModul::FillValueTable(double s) {
  float* v = valueTable_.get();
  if (!v) return;
  const float lo = minimum_, hi = maximum_;
  if (IsType(kTypePitchBend)) { // "PitchBend": two halves around the centre
    for (int32_t i = 0; i <= 64; ++i) v[i] = float(64 - i) * 0.015625f * lo;
    for (int32_t i = 65; i < kSteps; ++i) v[i] = float(i - 64) * (1.0f / 63.0f) * hi;
    return;
  }
  const int32_t lower = midiLower_, upper = midiUpper_;
  // Ends far apart (a range wider than a float holds, or wide enough that a
  // step times it is) overflow in float: such an entry is taken again in
  // double and kept inside the float range, so that finite ends never give
  // a step that is not finite.
  auto wide = [&](int32_t i) {
    double x = double(i - lower) * (double(hi) - double(lo)) / double(upper - lower);
    if (s != 0.0) x = std::nearbyint(x / s) * s;
    const double limit = double(std::numeric_limits<float>::max());
    return float(std::clamp(x + double(lo), -limit, limit));
  };
  for (int32_t i = 0; i <= lower; ++i) v[i] = lo;
  if (s == 0.0) {
    for (int32_t i = lower + 1; i < upper; ++i) {
      v[i] = float(i - lower) * (hi - lo) / float(upper - lower) + lo;
      if (!std::isfinite(v[i]) && std::isfinite(lo) && std::isfinite(hi)) v[i] = wide(i);
    }
    for (int32_t i = upper; i < kSteps; ++i) v[i] = hi;
    return;
  }
  for (int32_t i = lower + 1; i <= upper; ++i) {
    v[i] = float(std::nearbyint(double(hi - lo) * double(i - lower) / double(upper - lower) / s) * s + lo);
    if (!std::isfinite(v[i]) && std::isfinite(lo) && std::isfinite(hi) && std::isfinite(s)) v[i] = wide(i);
  }
  if (s < std::fabs(double(hi - lo)) / double(upper - lower)) v[upper] = hi;
  for (int32_t i = upper + 1; i < kSteps; ++i) v[i] = v[upper];
}

namespace {

// What one of the engine record's four parameter words holds for a type:
// the module's own word (a controller number, a pick-up flag), or one of the
// settings the type's routines read there.
enum class EParamWord { kOwn, kMinimum, kMaximum, kSyncRate, kSyncLength };

bool AnyOf(const KSModul* m, std::initializer_list<TModuleType> types) {
  for (TModuleType t : types)
    if (m->IsType(t)) return true;
  return false;
}

// The one place that says which word a routine finds a setting in: the
// record takes these words from the module when it is built, at every
// change of the setting, and gives them back when it is released.
EParamWord MeaningOf(const KSModul* m, int i) {
  // Lamps compare with their range, MIDI outputs scale by it, the event
  // smoother reads its on/off setting and its transition time in it.
  const bool range = AnyOf(m, {kTypeLamp, kTypeLampTwin, kTypeLevelLamp, kTypeMidiControllerOut,
                               kTypeMidiPolyPressureOut, kTypeMidiNoteOut, kTypeMidiPitchBendOut,
                               kTypeMidiProgramChangeOut, kTypeMidiChannelPressureOut, kTypeAudioToEventSmoothed});
  static_assert(int(kLampLowParam) == int(kMidiOutLowParam) && int(kLampLowParam) == int(kSmootherOnParam),
                "the first setting");
  static_assert(int(kLampHighParam) == int(kMidiOutHighParam) && int(kLampHighParam) == int(kSmootherTimeParam),
                "the second setting");
  if (range && i == kLampLowParam) return EParamWord::kMinimum;
  if (range && i == kLampHighParam) return EParamWord::kMaximum;
  // The event-to-audio smoother reads its transition time alone.
  if (m->IsType(kTypeEventSmoother) && i == kEventSmootherTimeParam) return EParamWord::kMaximum;
  // The clock sources send their "Output Value"; "Sync" adds its rate and
  // its pulse length in clock ticks.
  static_assert(int(kClockValueParam) == int(kStartValueParam), "the clock sources' value");
  if (AnyOf(m, {kTypeClockTick, kTypeClockStartStop, kTypeClockStartStopTwin, kTypeClockSync}) &&
      i == kClockValueParam)
    return EParamWord::kMinimum;
  if (m->IsType(kTypeClockSync) && i == kSyncRateParam) return EParamWord::kSyncRate;
  if (m->IsType(kTypeClockSync) && i == kSyncLengthParam) return EParamWord::kSyncLength;
  return EParamWord::kOwn;
}

constexpr int kParamWords = 4;

} // namespace

int32_t KSModul::GetParamWord(int i) const {
  switch (MeaningOf(this, i)) {
  case EParamWord::kMinimum: return std::bit_cast<int32_t>(minimum_);
  case EParamWord::kMaximum: return std::bit_cast<int32_t>(maximum_);
  case EParamWord::kSyncRate: return data_ ? data_->syncWords[0] : kSyncRateAsMade;
  case EParamWord::kSyncLength: return data_ ? data_->syncWords[1] : kSyncLengthAsMade;
  case EParamWord::kOwn: break;
  }
  return params_[i];
}

void KSModul::SetParamWord(int i, int32_t value) {
  switch (MeaningOf(this, i)) {
  case EParamWord::kMinimum: minimum_ = std::bit_cast<float>(value); break;
  case EParamWord::kMaximum: maximum_ = std::bit_cast<float>(value); break;
  // The module owns a sync source's clock words and the record only mirrors
  // them (nothing in the engine changes them), so a record given back under
  // the engine lock changes nothing here, and nothing is allocated there.
  case EParamWord::kSyncRate:
  case EParamWord::kSyncLength: break;
  case EParamWord::kOwn: params_[i] = value; break;
  }
}

void KSModul::SetRangeMaximum(float maximum) {
  maximum_ = maximum;
  UpdateEngineSettings();
}

void KSModul::SetSyncWord(int i, int32_t ticks) {
  if (i < 0 || i > 1) return;
  Data().syncWords[i] = ticks;
  UpdateEngineSettings();
}

void KSModul::UpdateEngineSettings() {
  if (!record_) return;
  // The audio and MIDI threads read these words.
  TLockGuard guard(EngineCriticalSection());
  routines::StoreShared(record_->minimum, minimum_);
  routines::StoreShared(record_->maximum, maximum_);
  // The module's own words are the record's while it runs (MIDI learn and
  // soft takeover set them there): only the settings go in.
  for (int k = 0; k < kParamWords; ++k)
    if (MeaningOf(this, k) != EParamWord::kOwn) routines::StoreShared(record_->params[k].i, GetParamWord(k));
  if (IsType(kTypeLevelLamp) && record_->state && record_->stateWords >= QV_WORDS_OF(LevelLampState)) {
    // The panel's display pass compares with these without the lock.
    routines::StoreShared(record_->state[0][QV_WORD_AT(LevelLampState, low)].f, DecibelsToPower(minimum_));
    routines::StoreShared(record_->state[0][QV_WORD_AT(LevelLampState, high)].f, DecibelsToPower(maximum_));
  }
}

void KSModul::SetControlRange(float minimum, int32_t lower, float maximum, int32_t upper, float stepSize) {
  // The MIDI thread reads the table and the range.
  TLockGuard guard(EngineCriticalSection());
  midiLower_ = lower >= 127 ? 126 : lower < 0 ? 0 : lower;
  midiUpper_ = upper >= 128 ? 127 : upper < 1 ? 1 : upper;
  if (midiUpper_ <= midiLower_) midiUpper_ = midiLower_ + 1;
  double s = stepSize < 1e-12f ? 0.0 : double(stepSize);
  // Only faders and controllers keep a step size.
  if (IsType(kTypeFader) || IsType(kTypeController) || IsType(kTypeSelectedPolyPressure)) stepSize_ = s;
  else s = 0.0;
  minimum_ = minimum;
  maximum_ = maximum;
  UpdateEngineSettings();
  FillValueTable(s);
}

// The panel reads the step on the GUI thread while the MIDI thread may set it.
int32_t KSModul::GetControlStep() const {
  return record_ ? routines::LoadShared(record_->sources[0].i) : sources_[0];
}

float KSModul::GetControlValue() const {
  int32_t step = GetControlStep();
  if (IsType(kTypeFader)) return GetTableValue(step);
  float lo = record_ ? record_->minimum : minimum_;
  float hi = record_ ? record_->maximum : maximum_;
  return step >= 64 ? hi : lo;
}

void KSModul::SetControlValue(float value) {
  int32_t step;
  if (IsType(kTypeFader)) {
    float lo = record_ ? record_->minimum : minimum_;
    float hi = record_ ? record_->maximum : maximum_;
    if (value <= lo) {
      step = midiLower_;
    } else if (value >= hi) {
      step = midiUpper_;
    } else {
      // The first step whose value reaches the wanted one, with or without a
      // record: a value on a table entry always selects that entry.
      step = midiLower_;
      while (step < midiUpper_ && GetTableValue(step) < value) ++step;
    }
  } else {
    step = value <= (record_ ? record_->minimum : minimum_) ? 63 : 64;
  }
  SetControlStep(step);
}

void KSModul::SendStepValue(float value) { SendSourceValueToAll(record_, value); }

void KSModul::SelectSwitchInputs(int32_t step) {
  if (!IsCategory(kCatSwitch)) return;
  if (IsType(kTypeSwitch2x2)) { // step 0 follows inputs 1 and 3, any other 0 and 2
    for (int32_t i = 0; i < inCount_; ++i) {
      bool follow = (step == 0) == (i == 1 || i == 3);
      if (follow) in_[i]->ClearDeselected();
      else in_[i]->SetDeselected();
    }
    return;
  }
  for (int32_t i = 0; i < inCount_; ++i) {
    if (i == inCount_ - 1 - step) in_[i]->ClearDeselected();
    else in_[i]->SetDeselected();
  }
}

void KSModul::RequestSwitchInputs() {
  if (!host_ || host_->IsGuiThread()) {
    TStructureChange bracket(this);
    SelectSwitchInputs(GetControlStep());
    return;
  }
  // The module is marked; the host's GUI side rebuilds what is marked. One
  // rebuild per module is on its way at most.
  if (switchRebuildPosted_.exchange(true)) return;
  host_->RequestSwitchRebuild(this);
}

void KModelHost::RequestSwitchRebuild(KSModul* module) {
  // The module may be gone by the time the GUI thread gets to it: find it
  // again by its serial number.
  KModelHost* host = this;
  const int32_t serial = module->GetSerialNo();
  PostToGui([host, serial] {
    KSModul* top = host->GetTopModule();
    KSModul* m = top ? top->FindBySerialNo(serial) : nullptr;
    if (m && m->TakeSwitchRebuild()) m->RebuildSwitchInputs();
  });
}

bool KSModul::TakeSwitchRebuild() { return switchRebuildPosted_.exchange(false); }

void KSModul::RebuildSwitchInputs() {
  TStructureChange bracket(this);
  SelectSwitchInputs(GetControlStep());
  if (host_) host_->UpdateCtrlViews(this);
}

void KSModul::SetControlStep(int32_t n) {
  if (IsCategory(kCatSwitch)) {
    int32_t present = GetControlStep();
    n = std::max(0, std::min(n, inCount_ <= 1 ? 1 : inCount_ - 1));
    if (n == present) return;
    {
      TLockGuard guard(EngineCriticalSection());
      if (record_) routines::StoreShared(record_->sources[0].i, n);
      else sources_[0] = n;
    }
    {
      TStructureChange bracket(this);
      SelectSwitchInputs(n);
    }
    if (IsPanelToMidiOut()) NotifyOwner(inCount_ <= 1 ? (n == 0 ? 64 : 0) : (128 / inCount_) * n);
  } else {
    n = std::clamp(n, 0, kSteps - 1);
    if (!record_) {
      sources_[0] = n;
    } else {
      // The MIDI thread sets the same record.
      TLockGuard guard(EngineCriticalSection());
      int32_t& step = record_->sources[0].i;
      if (IsType(kTypeButton)) {
        switch (ctrlStyle_) {
        case kButtonTrigger:
          if (n < 64) {
            for (int32_t v = 0; v < record_->voices; ++v)
              if (record_->state && record_->stateWords > 0)
                record_->state[v][QV_WORD_AT(SourceState, out)].f = record_->minimum;
          } else {
            SendStepValue(record_->maximum);
            if (IsPanelToMidiOut()) NotifyOwner(64);
          }
          routines::StoreShared(step, n);
          break;
        case kButtonGate:
          if (IsPanelToMidiOut()) NotifyOwner(n < 64 ? 0 : 64);
          SendStepValue(n < 64 ? record_->minimum : record_->maximum);
          routines::StoreShared(step, n);
          break;
        case kButtonToggle:
          if (n >= 64) {
            bool on = step < 64;
            routines::StoreShared(step, on ? 64 : 0);
            SendStepValue(on ? record_->maximum : record_->minimum);
            if (IsPanelToMidiOut()) NotifyOwner(step);
          }
          break;
        default: break;
        }
      } else if (IsType(kTypeFader)) {
        float value = GetTableValue(n);
        if (value != GetTableValue(step)) {
          SendStepValue(value);
          if (IsPanelToMidiOut()) NotifyOwner(n);
        }
        routines::StoreShared(step, n);
      }
    }
  }
  if (host_) host_->UpdateCtrlViews(this);
}

int32_t KSModul::StepControl(int32_t d) const {
  int32_t p = GetControlStep();
  if (IsType(kTypeFader)) {
    if (d > 0) {
      for (int32_t k = 0; k < d && p < 127; ++k) {
        float at = GetTableValue(p);
        while (p < 126 && GetTableValue(p + 1) == at) ++p;
        ++p;
      }
    } else {
      // Down to the start of the present value's run first, so that every
      // step down reaches a smaller value even from the middle of a run.
      for (int32_t k = 0; k < -d && p > 0; ++k) {
        float here = GetTableValue(p);
        while (p > 0 && GetTableValue(p - 1) == here) --p;
        if (p == 0) break;
        --p;
        float at = GetTableValue(p);
        while (p > 0 && GetTableValue(p - 1) == at) --p;
      }
    }
  } else if (IsType(kTypeButton)) {
    if (p < 64 && d > 0) p = 64;
    else if (p >= 64 && d < 0) p = 0;
  } else if (inCount_ == 1) {
    if (p >= 1 && d > 0) p = 0;
    else if (p == 0 && d < 0) p = 1;
  } else {
    p += d;
  }
  return std::clamp(p, 0, 127);
}

void KSModul::RefreshControlOutput() {
  if (record_ && IsCategory(kCatSource)) {
    TLockGuard guard(EngineCriticalSection());
    int32_t step = record_->sources[0].i;
    switch (type_) {
    case kTypeConstant.type: SendStepValue(record_->minimum); break;
    case kTypeFader.type:
    case kTypeController.type:
    case kTypeSelectedPolyPressure.type: SendStepValue(GetTableValue(step)); break;
    case kTypeButton.type: SendStepValue(step < 64 ? record_->minimum : record_->maximum); break;
    default:
      if (type_ >= kTypeSingleTriggerGate.type && type_ <= kTypeChannelPressure.type && record_->routeCounts &&
          record_->eventOutputs > 0 && record_->state) {
        for (int32_t k = 0; k < record_->routeCounts[0]; ++k) {
          TEngineRecord* target = record_->routeTargets[0][k];
          for (int32_t v = 0; v < target->voices; ++v) {
            int32_t from = record_->voices == 1 ? 0 : std::min(v, record_->voices - 1);
            // Every source keeps its sent value in its first word.
            record_->routeRoutines[0][k](target, v, record_->state[from][QV_WORD_AT(SourceState, out)].f);
          }
        }
      }
      break;
    }
  }
  if (host_) host_->UpdateCtrlViews(this);
}

void KSModul::NotifyOwner(int32_t value) {
  IMidiInOut* midi = host_ ? host_->GetMidi() : nullptr;
  if (!midi || !instr_) return;
  int32_t channel = instr_->GetChannelIndex();
  int32_t number = params_[2];
  switch (GetRemoteKind()) {
  case kRemoteByController: midi->SendControlChange(0, channel, number, value); break;
  case kRemoteByPolyPressure: midi->SendPolyPressure(0, channel, number, value); break;
  case kRemoteByNote: midi->SendNoteOn(0, channel, number, value); break;
  default: break;
  }
}

void KSModul::SetSnapIsolate(bool on) {
  if (!IsSnapControl() || (snapIsolate_ != 0) == on) return;
  snapIsolate_ = on ? 1 : 0;
  if (!record_ || !instr_) return;
  if (on) instr_->RemoveSnapControl(record_);
  else instr_->AddSnapControl(record_);
}

void KSModul::StoreSnapValues(KInstr* instr, int32_t i) {
  if (i < 0 || i >= kSteps) return;
  Walk([instr, i](KSModul* m) {
    if (m->instr_ != instr || !m->IsSnapControl()) return;
    m->EnsureTables();
    if (m->snapSteps_) m->snapSteps_[i] = m->GetControlStep();
  });
}

// ---------------------------------------------------------------------------
// Remote control

void KSModul::ReRegister() {
  if (!record_ || !instr_) return;
  instr_->RemoveSource(record_);
  instr_->AddSource(this);
}

void KSModul::SetPanelToMidiOut(bool on) {
  if (!IsPanelControl()) return;
  TLockGuard guard(EngineCriticalSection());
  SetFlag(kFlagPanelToMidi, on);
}

void KSModul::SetRemoteToMidiOut(bool on) {
  if (!IsPanelControl()) return;
  TLockGuard guard(EngineCriticalSection());
  SetFlag(kFlagRemoteToMidi, on);
}

void KSModul::SetIncremental(bool on) {
  if (!IsType(kTypeFader)) return;
  TLockGuard guard(EngineCriticalSection());
  SetFlag(kFlagIncremental, on);
}

void KSModul::SetCtrlStyle(int32_t style) {
  {
    TLockGuard guard(EngineCriticalSection());
    ctrlStyle_ = style;
  }
  RebuildOwnCtrlViews();
}

bool KSModul::IsPanelControl() const {
  return category_ == kCatSwitch || IsType(kTypeFader) || IsType(kTypeButton);
}

bool KSModul::IsSnapControl() const {
  return IsPanelControl() || IsType(kTypeController) || IsType(kTypeSelectedPolyPressure);
}

void KSModul::SetRemote(bool on) {
  if (!IsPanelControl()) return;
  TLockGuard guard(EngineCriticalSection());
  SetFlag(kFlagRemote, on);
  ReRegister();
}

void KSModul::SetRemoteKind(int32_t kind) {
  if (!IsPanelControl()) return;
  TLockGuard guard(EngineCriticalSection());
  SetFlag(3u << 11, false);
  SetFlag(uint32_t(kind & 3) << 11, true);
  ReRegister();
}

bool KSModul::IsSoftTakeover() const {
  return (record_ ? record_->params[kSourcePickUpParam].i : params_[kSourcePickUpParam]) != 0;
}

void KSModul::SetSoftTakeover(bool on) {
  TLockGuard guard(EngineCriticalSection());
  params_[kSourcePickUpParam] = on ? 1 : 0;
  if (record_) record_->params[kSourcePickUpParam].i = on ? 1 : 0;
}

void KSModul::SetControllerNo(int32_t number) {
  TLockGuard guard(EngineCriticalSection());
  params_[2] = number;
  if (record_) record_->params[2].i = number;
}

// ---------------------------------------------------------------------------
// Entering and leaving processing

void KSModul::EnterControl() {
  if (!record_) return;
  UpdateEngineSettings();
  if (!IsCategory(kCatSource) && !IsCategory(kCatSwitch)) return;
  EnsureTables();
  record_->valueTable = valueTable_.get();
  record_->snapSteps = snapSteps_.get();
  if (instr_) instr_->AddSource(this);
}

void KSModul::LeaveControl() {
  if (!record_ || (!IsCategory(kCatSource) && !IsCategory(kCatSwitch))) return;
  if (instr_) instr_->RemoveSource(record_);
}
