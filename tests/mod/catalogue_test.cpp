// Consistency of the module-type catalogue with the engine's layouts and
// event ids: every record against its name and port signature, written out
// here by hand so that any change to the catalogue shows as a difference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "src/engine/event_ids.h"
#include "src/engine/routine_registry.h"
#include "src/mod/modul_def.h"
#include "tests/common/named_types.h"
#include "src/engine/module_types.h"

namespace {

// One hand-written census row: the type constant, the exact name its record must carry, its ports
// and its traits. The tests compare each field with the record FindModulDef returns for the type.
struct TSignature {
  TModuleType type;
  const char* name;
  // Expand reads the letters: "e.a.a/a" is an event and two audio inputs with one audio output,
  // "(ea)*5" is ten inputs alternating event and audio, "ee a*9" is two events then nine audio,
  // and "-" is a side without ports.
  const char* ports;  // in-port letters / out-port letters; "x*n" repeats, "-" none
  // What the catalogue's per-type lists give the record, in this order,
  // space-separated; none for a plain poly type:
  //   "mono"     starts with one voice (ModuleStartsMono, SourceStartsMono)
  //   a panel view: "fader", "button", "switch", "lamp", "meter" (ModulePanelView),
  //              "graph" (IsGraphType), "file" (IsFileType), "macro", "instrument"
  //   "help"     the user may edit its help text (ModuleHelpIsUser)
  //   "pic<n>"   the picture it shows (ModulePicture)
  //   "monoout"  a poly type with mono outputs: it gathers its voices (HasMonoOutput)
  const char* traits = "";
};

// The name, port signature and traits every record must have (a = audio,
// e = event). A new type takes a row here.
const TSignature kSignatures[] = {
    {kTypeAudioSum2, "+", "a.a/a"},
    {kTypeAudioSum3, "+", "a.a.a/a"},
    {kTypeAudioSum4, "+", "a.a.a.a/a"},
    {kTypeEventSum3, "+", "e.e.e/e"},
    {kTypeAudioSum6, "+", "a.a.a.a.a.a/a"},
    {kTypeAudioSum8, "+", "a.a.a.a.a.a.a.a/a"},
    {kTypeEventSum2, "+", "e.e/e"},
    {kTypeAudioInvert, "-1", "a/a"},
    {kTypeEventInvert, "-1", "e/e"},
    {kTypeAudioProduct2, "X", "a.a/a"},
    {kTypeAudioProduct3, "X", "a.a.a/a"},
    {kTypeAudioProduct4, "X", "a.a.a.a/a"},
    {kTypeEventProduct3, "X", "e.e.e/e"},
    {kTypeAudioProduct6, "X", "a.a.a.a.a.a/a"},
    {kTypeEventProduct2, "X", "e.e/e"},
    {kTypeSawFm, "Saw FM", "e.a.a/a", "pic8060"},
    {kTypeSawSync, "Saw Sync", "e.a.a.a.a/a"},
    {kTypeTriFm, "Tri FM", "e.a.a/a"},
    {kTypeParFm, "Par FM", "e.a.a/a"},
    {kTypePulseFm, "Pulse FM", "e.a.a.a/a"},
    {kTypePulseSync, "Pulse Sync", "e.a.a.a.a.a/a"},
    {kTypePulseOneRamp, "Pulse 1-Ramp", "e.a.a.a.a/a"},
    {kTypePulseTwoRamp, "Pulse 2-Ramp", "e.a.a.a.a.a/a"},
    {kTypeNoise, "Noise", "a/a"},
    {kTypeRandom, "Random", "e.a/a"},
    {kTypeSequencer6, "Sequencer", "a*9/eee", "mono"},
    {kTypeSequencer8, "Sequencer", "a*11/eee", "mono"},
    {kTypeSequencer12, "Sequencer", "a*15/eee", "mono"},
    {kTypeSequencer16, "Sequencer", "a*19/eee", "mono"},
    {kTypeStep4, "4-Step", "e.a.a.a.a.a/a"},
    {kTypeStep5, "5-Step", "e.a.a.a.a.a.a/a"},
    {kTypeHoldEnv, "H - Env", "a.a.e/e", "graph"},
    {kTypeHoldReleaseEnv, "HR - Env", "a.a.e.e/a", "graph"},
    {kTypeAttackReleaseEnv, "AR - Env", "e.e.e/a", "graph"},
    {kTypeDecayEnv, "D - Env", "a.a.e/a", "graph"},
    {kTypeDecayReleaseEnv, "DR - Env", "e.e.e/a", "graph"},
    {kTypeDsrEnv, "DSR - Env", "e.e.e.e/a", "graph"},
    {kTypeAdsrEnv, "ADSR - Env", "e.e.e.e.e/a", "graph"},
    {kTypeAdbdrEnv, "ADBDR - Env", "e.e.e.e.e.e/a", "graph"},
    {kTypeOnePoleFilterFm, "1-Pole Filter", "e.a.a/a.a", "graph help"},
    {kTypeMixer2, "Mixer 2", "e.a.e.a/a"},
    {kTypeTwoPoleFilterFm, "2-Pole Filter", "e.a.e.a/a.a.a", "graph help"},
    {kTypeFourPoleFilterFm, "4-Pole Filter", "e.a.e.a/a.a.a.a.a.a", "graph help"},
    {kTypePeakEqFm, "Peak EQ", "e.a.e.e.a/a", "graph help"},
    {kTypeHiShelfEqFm, "Hi Shelf EQ", "e.a.e.a/a", "graph help"},
    {kTypeLoShelfEqFm, "Lo Shelf EQ", "e.a.e.a/a", "graph help"},
    {kTypeTwoPoleNotchFm, "2-Pole Notch", "e.a.e.a/a.a.a.a", "graph help"},
    {kTypeMixer3, "Mixer 3", "e.a.e.a.e.a/a"},
    {kTypeSineFm, "Sine FM", "e.a.a/a"},
    {kTypeQuantizer, "Quantizer", "a.a/a.a"},
    {kTypeEventShaper3, "Ctrl. Shp 1", "a.a.a.e/e", "graph"},
    {kTypeEventShaper4, "Ctrl. Shp 2", "a.a.a.a.e/e", "graph"},
    {kTypeEventDelay, "Event Delay", "a.e/e"},
    {kTypeSlewLimiter, "Slew Limiter", "a.a.a/a"},
    {kTypeFreqDivider, "Freq. Divider", "a.a.a.a/a"},
    {kTypeChopper, "Chopper", "a.a.a/a"},
    {kTypeClipper, "Clipper", "a.a.a/a"},
    {kTypeModClipper, "Mod. Clipper", "a.a/a"},
    {kTypeMirror1, "Mirror 1", "a.a/a"},
    {kTypeMirror2, "Mirror 2", "a.a.a/a"},
    {kTypeSaturator, "Saturator", "a/a"},
    {kTypeShaper1Bp, "Shaper 1 BP", "a.a.a/a", "graph"},
    {kTypeShaper2Bp, "Shaper 2 BP", "a.a.a.a.a/a", "graph"},
    {kTypeShaper3Bp, "Shaper 3 BP", "a.a.a.a.a.a.a/a", "graph"},
    {kTypeEventShaper5, "Ctr. Shp 3", "a.a.a.a.a.e/e", "graph"},
    {kTypeParabolShaper, "Parabol Shp", "a.a.a/a", "graph"},
    {kTypeCubicShaper, "Cubic Shp", "a.a.a.a/a", "graph"},
    {kTypeRandomize, "Randomize", "a.e/e"},
    {kTypeAudioVoiceCombiner, "}", "a/a", "monoout"},
    {kTypeEventVoiceCombiner, "}", "e/e", "monoout"},
    {kTypeSelectMax, "Select Max", "e.e/e", "monoout"},
    {kTypeSelectMin, "Select Min", "e.e/e", "monoout"},
    {kTypeChangesOnly, ">>", "e/e"},
    {kTypeEventLevelToGain, "Exp", "e/e"},
    {kTypeAudioLevelToGain, "Exp", "a/a"},
    {kTypeRelay1, "Relay 1", "a.a/a"},
    {kTypeRelay2, "Relay 2", "a.a.a/a"},
    {kTypeCrossfade, "Crossfade", "a.a.a/a"},
    {kTypeStaticDelay, "Static Delay", "e.a/a"},
    {kTypeTapedeck1, "Tapedeck 1", "e.e.e.a/a", "mono file help"},
    {kTypeTapedeck2, "Tapedeck 2", "e.e.e.a.a/a.a", "mono file help"},
    {kTypeStep6, "6-Step", "e.a.a.a.a.a.a.a/a"},
    {kTypeMixer4, "Mixer 4", "e.a.e.a.e.a.e.a/a"},
    {kTypeAmp, "Amp", "e.a/a"},
    {kTypeSawtooth, "Sawtooth", "e.a/a", "pic8060"},
    {kTypeSawPulse, "Saw Pulse", "e.a.a/a"},
    {kTypeTriangle, "Triangle", "e.a/a"},
    {kTypeTriSync, "Tri Sync", "e.a.a.a.a/a"},
    {kTypeParabol, "Parabol", "e.a/a"},
    {kTypeParSync, "Par Sync", "e.a.a.a.a/a"},
    {kTypePulse, "Pulse", "e.a.a/a"},
    {kTypeDbdrEnv, "DBDR - Env", "e.e.e.e.e/a", "graph"},
    {kTypeStep8, "8-Step", "e.a.a.a.a.a.a.a.a.a/a"},
    {kTypeAdbdsrEnv, "ADBDSR-Env", "e.e.e.e.e.e.e/a", "graph"},
    {kTypeStereoPan, "Stereo Pan", "a.a/a.a"},
    {kTypeAudioToEventTrigger, "A to E Trig", "a.a/e"},
    {kTypeEventSum4, "+", "e.e.e.e/e"},
    {kTypeEventSum6, "+", "e.e.e.e.e.e/e"},
    {kTypeEventProduct4, "X", "e.e.e.e/e"},
    {kTypeAudioPitchToHz, "Exp", "a/a"},
    {kTypeRamp4, "4-Ramp", "e.a.e.e.e.e/a"},
    {kTypeRamp5, "5-Ramp", "e.a.e.e.e.e.e/a"},
    {kTypeRamp6, "6-Ramp", "e.a.e.e.e.e.e.e/a"},
    {kTypeRamp8, "8-Ramp", "e.a.e.e.e.e.e.e.e.e/a"},
    {kTypeAudioToGate, "A to Gate", "a.a/e"},
    {kTypeSampleHold, "Sample & H.", "a.a/a"},
    {kTypeTriParSymm, "Tri/Par Symm", "e.a.e/a.a"},
    {kTypeFourPoleHighPassFm, "4-Pole HP", "e.a.e.a/a.a.a.a.a.a", "graph help"},
    {kTypeAudioToEventPeriodic, "A to E Perm", "a.a/e"},
    {kTypeAudioReciprocal, "1/x", "a/a"},
    {kTypeAudioDivide, "/", "a.a/a"},
    {kTypeEventReciprocal, "1/x", "e/e"},
    {kTypeEventDivide, "/", "e.e/e"},
    {kTypeRectifier, "Rectifier", "a/a.a"},
    {kTypeModDelay, "Mod. Delay", "a.a/a"},
    {kTypeEventPitchToHz, "Exp", "e/e"},
    {kTypeEventGainToLevel, "Log", "e/e"},
    {kTypeEventHzToPitch, "Log", "e/e"},
    {kTypeDifferentiator, "Differentiator", "a/a"},
    {kTypeIntegrator, "Integrator", "e.a/a"},
    {kTypeImpulse, "Impulse", "e.a/a"},
    {kTypeImpulseFm, "Impulse FM", "e.a.a/a"},
    {kTypeImpulseSync, "Impulse Sync", "e.a.a.a.a/a"},
    {kTypeTestModule, "Test Mod", "-/a", "help"},
    {kTypeSampler, "Sampler", "e.e.a/a", "file help pic8085"},
    {kTypeSamplerFm, "Sampler FM", "e.a.a.e.a/a.e", "file help pic8085"},
    {kTypeAttackDecayEnv, "AD - Env", "a.a.e.e/a", "graph"},
    {kTypePeakDetector, "Peak Detect.", "e.a/a"},
    {kTypeEventFreqDivider, "Freq. Divider", "a.a.e.e/e"},
    {kTypeSamplerLoop, "Sampler Loop", "e.e.a.a.a.a.a.a/a.a.e", "file help pic8085"},
    {kTypeSampleLookup, "Lookup", "a.a/a.a.e", "file help pic8085"},
    {kTypeFourPoleFilter, "4-Pole Filter", "e.e.a/a.a.a.a.a.a", "graph help"},
    {kTypeEventQuantizer, "Quantizer", "a.a.e/e.e"},
    {kTypeTimer, "Timer", "e/e.e"},
    {kTypeSine, "Sine", "e.a/a"},
    {kTypeParPwm, "Par PWM", "e.a.e/a"},
    {kTypeBiPulse, "Bi-Pulse", "e.a.a/a"},
    {kTypeBiSaw, "Bi-Saw", "e.a.a/a"},
    {kTypeFourPoleHighPass, "4-Pole HP", "e.e.a/a.a.a.a.a.a", "graph help"},
    {kTypeSineSync, "Sine Sync", "e.a.a.a.a/a"},
    {kTypeOnePoleFilter, "1-Pole Filter", "e.a/a.a", "graph help"},
    {kTypeUnitDelay, "T", "a/a"},
    {kTypeRouter1, "Router 1", "a.e/e"},
    {kTypeRouter2, "Router 2", "a.e.e/e"},
    {kTypeSeparator, "Separator", "a.e/e.e"},
    {kTypeComment, "Comment", "-/-", "mono help"},
    {kTypeLamp, "Lmp", "a/-", "mono lamp help"},
    {kTypeLampTwin, "Lmp", "a/-", "mono lamp help"},
    {kTypeLevelMeter, "Lvl", "a/-", "mono meter help"},
    {kTypeMeter, "Mtr", "a/-", "mono meter help"},
    {kTypeMidiControllerOut, "Controller", "e/-", "mono"},
    {kTypeMidiPolyPressureOut, "SelPolyAT", "e/-", "mono"},
    {kTypeMidiNoteOut, "Note", "a.e/-"},
    {kTypeMidiPitchBendOut, "Pitchbend", "e/-", "mono"},
    {kTypeMixer5, "Mixer 5", "(ea)*5/a"},
    {kTypeMixer6, "Mixer 6", "(ea)*6/a"},
    {kTypeMixer8, "Mixer 8", "(ea)*8/a"},
    {kTypeStereoAmp, "Stereo Amp", "e.e.a/a.a"},
    {kTypeClockOsc, "Clock Osc", "e.a.e.a/e", "mono"},
    {kTypeScope, "Scope", "e.e.e.e.e.a/-", "mono graph help"},
    {kTypeDiffuserDelay, "Diffuser Delay", "e.e.a/a", "mono"},
    {kTypeEventSmoother, "S", "e/a", "mono"},
    {kTypeAudioToEventSmoothed, "S", "a/e", "mono"},
    {kTypeGrainDelay, "Grain Delay", "a.a.a.a.a.a.a/a.a.e", "help"},
    {kTypeBeatLoop, "Beat Loop", "ee a*9/aaeeee", "file help pic8085"},
    {kTypeTwoPoleFilter, "2-Pole Filter", "e.e.a/a.a.a", "graph help"},
    {kTypeTwoPoleNotch, "2-Pole Notch", "e.e.a/a.a.a.a", "graph help"},
    {kTypeResynth, "Resynth", "e a*11/aaee", "file help pic8085"},
    {kTypePitchFormer, "Pitch Former", "e a*11/aaee", "file help pic8085"},
    {kTypePeakEq, "Peak EQ", "e.e.e.a/a", "graph help"},
    {kTypeHiShelfEq, "Hi Shelf EQ", "e.e.a/a", "graph help"},
    {kTypeLoShelfEq, "Lo Shelf EQ", "e.e.a/a", "graph help"},
    {kTypeValue, "Value", "e.a/e"},
    {kTypeAccumulator, "Accumulator", "e.e/e"},
    {kTypeCounter, "Counter", "e.e.e/e"},
    {kTypeMidiProgramChangeOut, "Prog. Ch.", "e/-", "mono"},
    {kTypeMidiChannelPressureOut, "Chan. AT", "e/-", "mono"},
    {kTypeRamp4Env, "4-Ramp - Env", "e*8/ae", "graph"},
    {kTypeRamp5Env, "5-Ramp - Env", "e*10/ae", "graph"},
    {kTypeRamp6Env, "6-Ramp - Env", "e*12/ae", "graph"},
    {kTypeAnd, "And", "e.e/e.e"},
    {kTypeOr, "Or", "e.e/e.e"},
    {kTypeExor, "Exor", "e.e/e.e"},
    {kTypeNot, "Not", "e/e.e"},
    {kTypeLfo, "LFO", "a.a.a.a.a/e.e.e"},
    {kTypeDbdsrEnv, "DBDSR - Env", "e.e.e.e.e.e/a", "graph"},
    {kTypeAdrEnv, "ADR - Env", "e.e.e.e/a", "graph"},
    {kTypeAudioToEvent, "A/E", "a/e"},
    {kTypeSlowRandom, "Slow Random", "a.a/e"},
    {kTypeDemux, "Demux", "e a*17/eee", "help"},
    {kTypeHold, "Hold", "e.a/e"},
    {kTypeLevelLamp, "Lvl", "a/-", "mono lamp help"},
    {kTypeConstant, "1", "-/e", "mono"},
    {kTypeFader, "Fader", "-/e", "mono fader help"},
    {kTypeSingleTriggerGate, "ST Gate", "-/e", "mono"},
    {kTypeNoteOnVelocity, "On. Vel", "-/e"},
    {kTypeNoteOffVelocity, "Off Vel.", "-/e"},
    {kTypeGate, "Gate", "-/e"},
    {kTypeNotePitch, "NotePitch", "-/e"},
    {kTypeSelectedNoteGate, "Sel. Gate", "-/e", "mono"},
    {kTypePolyPressure, "Poly AT", "-/e"},
    {kTypePitchBend, "PitchBend", "-/e", "mono"},
    {kTypeChannelPressure, "Chan. AT", "-/e", "mono"},
    {kTypeController, "Controller", "-/e", "mono"},
    {kTypeSelectedPolyPressure, "SelPolyAT", "-/e", "mono"},
    {kTypeButton, "Button", "-/e", "mono button help"},
    {kTypeClockTick, "1/96", "-/e", "mono"},
    {kTypeClockStartStop, "Start", "-/e", "mono"},
    {kTypeClockStartStopTwin, "Start", "-/e", "mono"},
    {kTypeClockSync, "Sync", "-/e", "mono"},
    {kTypeRpn, "RPN", "-/e", "mono"},
    {kTypeNrpn, "NRPN", "-/e", "mono"},
    {kTypeSpread, "Spread", "e/e"},
    {kTypeProgramChange, "Prog. Ch.", "-/e", "mono"},
    {kTypeAudioSwitch1, "Switch 1", "a/a", "switch help pic8099"},
    {kTypeAudioSwitch2, "Switch 2", "a*2/a", "switch help pic8099"},
    {kTypeAudioSwitch3, "Switch 3", "a*3/a", "switch help pic8099"},
    {kTypeAudioSwitch4, "Switch 4", "a*4/a", "switch help pic8099"},
    {kTypeAudioSwitch5, "Switch 5", "a*5/a", "switch help pic8099"},
    {kTypeAudioSwitch6, "Switch 6", "a*6/a", "switch help pic8099"},
    {kTypeEventSwitch1, "Switch 1", "e/e", "switch help pic8099"},
    {kTypeEventSwitch2, "Switch 2", "e*2/e", "switch help pic8099"},
    {kTypeEventSwitch3, "Switch 3", "e*3/e", "switch help pic8099"},
    {kTypeEventSwitch4, "Switch 4", "e*4/e", "switch help pic8099"},
    {kTypeEventSwitch5, "Switch 5", "e*5/e", "switch help pic8099"},
    {kTypeEventSwitch6, "Switch 6", "e*6/e", "switch help pic8099"},
    {kTypeAudioSwitch8, "Switch 8", "a*8/a", "switch help pic8099"},
    {kTypeEventSwitch8, "Switch 8", "e*8/e", "switch help pic8099"},
    {kTypeSwitch2x2, "Sw. 2x2", "a.a.a.a/a.a", "switch help pic8099"},
    {kTypeMacro, "Macro", "-/-", "macro help pic8042"},
    {kTypeAudioMonoInTerminal, "In", "-/a", "help"},
    {kTypeAudioPolyInTerminal, "In", "-/a", "help"},
    {kTypeEventMonoInTerminal, "In", "-/e", "help"},
    {kTypeEventPolyInTerminal, "In", "-/e", "help"},
    {kTypeAudioMonoOutTerminal, "Out", "a/-", "help"},
    {kTypeAudioPolyOutTerminal, "Out", "a/-", "help"},
    {kTypeEventMonoOutTerminal, "Out", "e/-", "help"},
    {kTypeEventPolyOutTerminal, "Out", "e/-", "help"},
    {kTypeInstrument, "Instrument", "-/-", "instrument help pic8040"},
};

// "e.a*3", "(ea)*5", "ee a*9" -> "eaaa..." letters.
std::string Expand(const std::string& s) {
  // Walks the text once, one unit at a time: a parenthesised group, or a single 'a' or 'e'. Dots,
  // spaces and '-' add nothing, so "-" expands to an empty string.
  std::string out;
  for (size_t i = 0; i < s.size();) {
    std::string unit;
    // A group runs to the next ')' and is taken as written, without expanding it further: "(ea)"
    // gives the unit "ea".
    if (s[i] == '(') {
      const size_t close = s.find(')', i);
      unit = s.substr(i + 1, close - i - 1);
      i = close + 1;
    } else if (s[i] == 'a' || s[i] == 'e') {
      unit = s.substr(i, 1);
      ++i;
    } else {
      ++i;  // separators and "-"
      continue;
    }
    // A '*' after a unit repeats it by the decimal count that follows: "a*19" adds nineteen a's
    // and "(ea)*5" adds "eaeaeaeaea". Without a '*', the unit is added once.
    if (i < s.size() && s[i] == '*') {
      size_t end = i + 1;
      while (end < s.size() && isdigit(static_cast<unsigned char>(s[end]))) ++end;
      const int n = std::stoi(s.substr(i + 1, end - i - 1));
      for (int k = 0; k < n; ++k) out += unit;
      i = end;
    } else {
      out += unit;
    }
  }
  return out;
}

// Gives the record's ports as letters in table order: audio kinds give 'a' and every other kind
// 'e', so the result compares directly with Expand.
std::string Letters(const KPortTable* table) {
  std::string out;
  for (int32_t i = 0; i < table->count; ++i) out += IsAudioKind((*table)[i].kind) ? 'a' : 'e';
  return out;
}

// Category, type index and the row's name, used as the trace and failure prefix.
std::string Where(const TSignature& s) {
  std::ostringstream o;
  o << s.type.category << ":" << s.type.type << " \"" << s.name << "\"";
  return o.str();
}

// Keeps empty parts: an empty text gives one empty string and "a//b" gives three parts, which is
// why the trait comparisons skip empty entries.
std::vector<std::string> Split(const char* text, char sep) {
  std::vector<std::string> parts;
  std::string cur;
  for (const char* p = text; *p; ++p) {
    if (*p == sep) {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += *p;
    }
  }
  parts.push_back(cur);
  return parts;
}

// The id's types list is space-separated. A module-category type appears as its bare index, and a
// type of any other category as "category:index", so category 3 index 12 must appear as "3:12".
bool IdServes(const TEventIdUse* use, const TSignature& s) {
  const std::string type =
      s.type.category == kCatModule
          ? std::to_string(s.type.type)
          : std::to_string(s.type.category) + ":" + std::to_string(s.type.type);
  for (const std::string& t : Split(use->types, ' '))
    if (t == type) return true;
  return false;
}

// The ports in a use entry are separated by '|' and must match the long name exactly.
bool IdNamesPort(const TEventIdUse* use, const char* longName) {
  for (const std::string& n : Split(use->ports, '|'))
    if (n == longName) return true;
  return false;
}

// Looks the row's type up with nullptr as the first argument, as every census test does.
const KModulDef* Find(const TSignature& s) { return FindModulDef(nullptr, s.type); }

// An empty traits string splits into one empty part, which matches no trait name.
bool HasTrait(const TSignature& s, const std::string& trait) {
  for (const std::string& t : Split(s.traits, ' '))
    if (t == trait) return true;
  return false;
}

// Only rows marked "monoout" may give a poly record mono outputs.
bool CombinesVoices(const TSignature& s) { return HasTrait(s, "monoout"); }

// The traits of a record, written as a census row writes them.
std::string TraitsOf(const KModulDef* d) {
  // Indexed by panelView. A view number that is not above 0, or lies past the table, is written as
  // "view" and its number, so an unknown view shows in the mismatch.
  static const char* const kViews[] = {"",     "fader", "button", "switch", "lamp",
                                       "meter", "graph", "file",   "macro",  "instrument"};
  std::vector<std::string> traits;
  if (d->startsMono) traits.push_back("mono");
  if (d->panelView != kViewNone)
    traits.push_back(d->panelView > 0 && d->panelView < int32_t(std::size(kViews)) ? kViews[d->panelView]
                                                                                   : "view" + std::to_string(d->panelView));
  if (d->helpIsUser) traits.push_back("help");
  if (d->picture) traits.push_back("pic" + std::to_string(d->picture));
  bool monoOut = false;
  for (int32_t i = 0; i < d->outPorts->count; ++i) {
    const int32_t kind = (*d->outPorts)[i].kind;
    monoOut = monoOut || kind == kAudioMono || kind == kEventMono;
  }
  // A mono record's outputs are mono anyway, so "monoout" is only given to a record that starts
  // poly.
  if (monoOut && !d->startsMono) traits.push_back("monoout");
  std::string out;
  // The traits are joined with single spaces and no leading space, as the rows write them.
  for (const std::string& t : traits) out += (out.empty() ? "" : " ") + t;
  return out;
}

// Where in src/mod/catalogue.cpp a trait comes from.
std::string TraitSource(const std::string& trait) {
  if (trait == "mono") return "ModuleStartsMono (category 0) or SourceStartsMono (category 1)";
  if (trait == "graph") return "IsGraphType";
  if (trait == "file") return "IsFileType";
  if (trait == "lamp" || trait == "meter") return "ModulePanelView";
  if (trait == "help") return "ModuleHelpIsUser";
  if (trait.rfind("pic", 0) == 0) return "ModulePicture";
  if (trait == "monoout") return "HasMonoOutput";
  return "the record's TRecordSpec";
}

TEST(CatalogueCensus, HoldsEveryRecordWithItsNameAndPortSignature) {
  for (const TSignature& s : kSignatures) {
    SCOPED_TRACE(Where(s));
    const KModulDef* d = Find(s);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->name, s.name) << "a type without a record of its own (src/mod/catalogue.cpp) falls through to another";
    // Every ports string must hold exactly one '/', between inputs and outputs.
    const std::vector<std::string> halves = Split(s.ports, '/');
    ASSERT_EQ(halves.size(), 2u);
    // Inputs and outputs are compared letter for letter, so both the count and the order of audio
    // and event ports must agree.
    EXPECT_EQ(Letters(d->inPorts), Expand(halves[0]));
    EXPECT_EQ(Letters(d->outPorts), Expand(halves[1]));
    // portsApply must be 1 for every listed record.
    EXPECT_EQ(d->portsApply, 1);
  }
}

// Each named type constant sits on exactly one row above, so its record is
// the one whose name and ports the row checks; and each row is named by one
// constant, so no record lacks a name.
TEST(CatalogueCensus, EveryNamedTypeIsTheRecordItNames) {
  for (const testkit::TNamedType& n : testkit::kNamedTypes) {
    int32_t rows = 0;
    // Each named constant must appear on exactly one row; both a missing row and a duplicate fail.
    for (const TSignature& s : kSignatures) rows += s.type == n.type ? 1 : 0;
    EXPECT_EQ(rows, 1) << n.constant << ": the census holds one row per type: add its row to kSignatures "
                      "(tests/mod/catalogue_test.cpp)";
  }
  // The reverse: each row's type must be named by exactly one constant in testkit::kNamedTypes.
  for (const TSignature& s : kSignatures) {
    int32_t names = 0;
    for (const testkit::TNamedType& n : testkit::kNamedTypes) names += s.type == n.type ? 1 : 0;
    EXPECT_EQ(names, 1) << Where(s);
  }
}

// The driver and retired types have no record of their own: the driver
// supplies the first, and the retired ones fall through to another record.
TEST(CatalogueCensus, DriverAndRetiredTypesHaveNoRecordOfTheirOwn) {
  // The driver's audio in and out and the retired types must not appear as rows.
  for (TModuleType t : {kTypeAudioIn, kTypeAudioOut, kTypeOldAudioOutA, kTypeOldAudioOutB,
                        kTypeOldAudioOutC, kTypeOldSawtooth, kTypeOldGate}) {
    for (const TSignature& s : kSignatures) EXPECT_FALSE(s.type == t) << Where(s);
  }
  // The retired types resolve to records of other types: the old sawtooth to the macro record and
  // the old gate to the four-input audio sum record.
  EXPECT_EQ(FindModulDef(nullptr, kTypeOldSawtooth), FindModulDef(nullptr, kTypeMacro));
  EXPECT_EQ(FindModulDef(nullptr, kTypeOldGate), FindModulDef(nullptr, kTypeAudioSum4));
}

TEST(CatalogueCensus, CountsTwoHundredThirtyThreeRecords) {
  // A set of record pointers, so rows that resolve to the same record count once; 233 is the
  // number of distinct records.
  std::set<const KModulDef*> records;
  for (const TSignature& s : kSignatures) records.insert(Find(s));
  EXPECT_EQ(records.size(), 233u) << "the catalogue holds 233 records; a new type's record counts here: raise the figure "
                                  "(tests/mod/catalogue_test.cpp)";
  // Every other index of categories 0 and 1 falls through to another record.
  std::set<std::pair<int32_t, int32_t>> listed;
  for (const TSignature& s : kSignatures) listed.insert({s.type.category, s.type.type});
  // Every index of categories 0 and 1 without a row must resolve to nothing or to a record already
  // counted, so no reachable record escapes the rows' checks.
  for (int32_t category : {0, 1}) {
    for (int32_t index = 0; index < kModuleTypeCount; ++index) {
      if (listed.count({category, index})) continue;
      const KModulDef* d = FindModulDef(nullptr, category, index);
      if (d) {
        EXPECT_TRUE(records.count(d)) << category << ":" << index;
      }
    }
  }
}

TEST(CatalogueCensus, EventInputsCarryTheIdOfTheirTypeAndPort) {
  for (const TSignature& s : kSignatures) {
    const KModulDef* d = Find(s);
    for (int32_t i = 0; i < d->inPorts->count; ++i) {
      const KPortDef& p = (*d->inPorts)[i];
      // Audio inputs, and event inputs with index -1, carry no id and are skipped.
      if (!IsEventKind(p.kind) || p.index == -1) continue;
      SCOPED_TRACE(Where(s) + " in-port " + std::to_string(i) + " \"" + p.label + "\"");
      ASSERT_GE(p.index, 0);
      ASSERT_LT(p.index, kEventIdCount);
      // The id must have a use entry that lists this type among its types and this port's long
      // name among its ports.
      const TEventIdUse* use = FindEventIdUse(p.index);
      ASSERT_NE(use, nullptr) << "id " << p.index << " serves no port";
      EXPECT_TRUE(IdServes(use, s)) << "id " << p.index
                                    << " does not serve this type: add its index to the id's use (src/engine/event_ids.cpp)";
      EXPECT_TRUE(IdNamesPort(use, p.longName))
          << "id " << p.index << " is not for a port named \"" << p.longName << "\"";
    }
  }
}

TEST(CatalogueCensus, InputsAndOutputsLieInsideTheProcessingState) {
  for (const TSignature& s : kSignatures) {
    SCOPED_TRACE(Where(s));
    const KModulDef* d = Find(s);
    // Categories from kCatMacro up are not read by processing, so every audio input and every
    // output of theirs must have index -1.
    const bool unread = s.type.category >= kCatMacro;  // switches, terminals, macro, instrument
    std::set<int32_t> pointers;
    for (int32_t i = 0; i < d->inPorts->count; ++i) {
      const KPortDef& p = (*d->inPorts)[i];
      if (!IsAudioKind(p.kind)) continue;
      if (unread) {
        EXPECT_EQ(p.index, -1) << p.label;
        continue;
      }
      // An audio input's index is a pointer slot in [0, audioInputs), and no two inputs may share
      // one.
      EXPECT_GE(p.index, 0) << p.label;
      EXPECT_LT(p.index, d->audioInputs) << p.label;
      EXPECT_TRUE(pointers.insert(p.index).second) << "two inputs share pointer " << p.index;
    }
    std::set<int32_t> words, slots;
    int32_t eventOuts = 0;
    for (int32_t i = 0; i < d->outPorts->count; ++i) {
      const KPortDef& p = (*d->outPorts)[i];
      if (unread) {
        EXPECT_EQ(p.index, -1) << p.label;
        continue;
      }
      // Audio outputs index distinct state words in [0, stateWords). Event output slots must be
      // distinct and below the event output count, so n event outputs take exactly the slots 0 ...
      // n-1.
      if (IsAudioKind(p.kind)) {
        EXPECT_GE(p.index, 0) << p.label;
        EXPECT_LT(p.index, d->stateWords) << p.label;
        EXPECT_TRUE(words.insert(p.index).second) << "two outputs share word " << p.index;
      } else {
        ++eventOuts;
        EXPECT_TRUE(slots.insert(p.index).second) << "two outputs share slot " << p.index;
      }
    }
    // eventOutputs must equal the counted event outputs, or 0 for the unread categories.
    EXPECT_EQ(d->eventOutputs, unread ? 0 : eventOuts);
    for (int32_t slot : slots) {
      EXPECT_GE(slot, 0);
      EXPECT_LT(slot, eventOuts);
    }
  }
}

TEST(CatalogueCensus, PortTablesStayWithinTwentyEntries) {
  int32_t mostIn = 0, mostOut = 0;
  for (const TSignature& s : kSignatures) {
    const KModulDef* d = Find(s);
    // No table may exceed kMaxPortsPerTable. The largest counts are pinned at 19 inputs, as in the
    // sequencer row "a*19/eee", and 6 outputs, as in the four-pole filter rows, so any new largest
    // table shows here.
    EXPECT_LE(d->inPorts->count, kMaxPortsPerTable) << Where(s);
    EXPECT_LE(d->outPorts->count, kMaxPortsPerTable) << Where(s);
    mostIn = std::max(mostIn, d->inPorts->count);
    mostOut = std::max(mostOut, d->outPorts->count);
  }
  EXPECT_EQ(mostIn, 19);
  EXPECT_EQ(mostOut, 6);
}

TEST(CatalogueCensus, MonoTypesHaveMonoPortsAndPolyTypesPolyPorts) {
  for (const TSignature& s : kSignatures) {
    SCOPED_TRACE(Where(s));
    const KModulDef* d = Find(s);
    // A record that starts mono must not be mono-switchable, and all its ports must be mono. A
    // poly record must have poly ports only, except the outputs of rows marked "monoout".
    const bool mono = d->startsMono != 0;
    if (mono) {
      EXPECT_EQ(d->monoSwitchable, 0);
    }
    for (int32_t i = 0; i < d->inPorts->count; ++i) {
      const int32_t kind = (*d->inPorts)[i].kind;
      EXPECT_EQ(kind == kAudioMono || kind == kEventMono, mono) << "in-port " << i;
    }
    for (int32_t i = 0; i < d->outPorts->count; ++i) {
      const int32_t kind = (*d->outPorts)[i].kind;
      // The voice combiners gather every voice into one mono output.
      const bool expectMono = mono || CombinesVoices(s);
      EXPECT_EQ(kind == kAudioMono || kind == kEventMono, expectMono) << "out-port " << i;
    }
  }
}

// Types whose files carry a control style: macro, instrument, the file types,
// both graph groups with the scope, switches, fader and button, and the
// lamps and meters: the rows that name a panel view.
bool CarriesControlStyle(const TSignature& s) {
  // The row's traits decide, not the record, so this test and the traits test check the panel view
  // from opposite sides.
  for (const char* view : {"fader", "button", "switch", "lamp", "meter", "graph", "file", "macro", "instrument"})
    if (HasTrait(s, view)) return true;
  return false;
}

// The catalogue gives its records their traits from lists of types (mono,
// panel views, editable help, pictures, mono outputs); a new type left out
// of a list, or put on a wrong one, differs from its census row here, and
// the message names the list.
TEST(CatalogueCensus, EachRecordHasTheTraitsItsRowNames) {
  for (const TSignature& s : kSignatures) {
    // Rows whose record gives the same traits string pass at once; otherwise the traits on each
    // side are compared one by one.
    const std::string got = TraitsOf(Find(s));
    if (got == s.traits) continue;
    const std::vector<std::string> want = Split(s.traits, ' '), has = Split(got.c_str(), ' ');
    std::string fix;
    // A trait on the row that the record lacks names the list to add the type to. A trait the
    // record has beyond the row names the list to take it off, or asks for the row to name it.
    for (const std::string& t : want)
      if (!t.empty() && std::find(has.begin(), has.end(), t) == has.end())
        fix += "\n  \"" + t + "\" is missing: add the type to " + TraitSource(t) + " (src/mod/catalogue.cpp)";
    for (const std::string& t : has)
      if (!t.empty() && std::find(want.begin(), want.end(), t) == want.end())
        fix += "\n  \"" + t + "\" is not in the row: take the type off " + TraitSource(t) +
               " (src/mod/catalogue.cpp), or name the trait in its row here";
    // One failure per row, carrying both strings and every difference found.
    ADD_FAILURE() << Where(s) << ": its record has the traits \"" << got << "\", its census row "
                  << "(kSignatures, tests/mod/catalogue_test.cpp) names \"" << s.traits << "\"" << fix;
  }
}

TEST(CatalogueCensus, PanelViewsBelongExactlyToTheTypesWithAControlStyle) {
  for (const TSignature& s : kSignatures) {
    const KModulDef* d = Find(s);
    // A record must have a panel view exactly when its row names one of the view traits.
    EXPECT_EQ(d->panelView != kViewNone, CarriesControlStyle(s)) << Where(s);
  }
}

TEST(CatalogueCensus, EveryEventIdWithAPortIsUsedByTheCatalogue) {
  // Collects the index of every event input across the catalogue. Entries of -1 go into the set
  // too, but they match no id.
  std::set<int32_t> used;
  for (const TSignature& s : kSignatures) {
    const KModulDef* d = Find(s);
    for (int32_t i = 0; i < d->inPorts->count; ++i)
      if (IsEventKind((*d->inPorts)[i].kind)) used.insert((*d->inPorts)[i].index);
  }
  // The driver's Audio Out record carries "Tune".
  const KModulDef* out = GetAudioOutModulDef(2);
  // The driver's Audio Out record is not a census row, so its event inputs are added separately.
  for (int32_t i = 0; i < out->inPorts->count; ++i)
    if (IsEventKind((*out->inPorts)[i].kind)) used.insert((*out->inPorts)[i].index);
  // Every id that has a use entry must be taken by at least one event input.
  for (int32_t id = 0; id < kEventIdCount; ++id)
    if (FindEventIdUse(id)) {
      EXPECT_TRUE(used.count(id)) << "id " << id << " has no port";
    }
}

// Every ordinary type has what processes it: a per-sample, control-rate or
// display routine, or, for a type without audio outputs, an event routine
// behind each of its event inputs (those read their audio inputs when an
// event arrives). A new type whose routine is not
// installed fails here by its constant's name.
TEST(CatalogueCensus, EveryModuleTypeHasItsRoutine) {
  // Types that process nothing: their modules only show on a panel or in
  // the structure.
  const TModuleType kProcessNothing[] = {kTypeComment};
  // The routine installed for evNothing counts as no routine: an event input whose id maps to it
  // is treated as uninstalled.
  const TEventRoutine none = GetEventRoutine(evNothing);
  for (const testkit::TNamedType& n : testkit::kNamedTypes) {
    // Only types of the module category are checked here.
    if (n.type.category != kCatModule) continue;
    const KModulDef* d = FindModulDef(nullptr, n.type);
    ASSERT_NE(d, nullptr) << n.constant;
    const std::string where = std::string(n.constant) + " (" + std::to_string(n.type.category) + ":" +
                              std::to_string(n.type.type) + " \"" + d->name + "\")";
    const int32_t category = n.type.category, index = n.type.type;
    // A per-sample, control-rate or display routine each counts as a routine.
    const bool routine = FindAudioRoutine(category, index) || FindControlRateRoutine(category, index) ||
                         FindDisplayUpdateRoutine(category, index);
    bool audioOutput = false, eventInput = false;
    // Unlike the other tests, a null port table counts here as a table without ports.
    for (int32_t i = 0; d->outPorts && i < d->outPorts->count; ++i)
      audioOutput = audioOutput || IsAudioKind((*d->outPorts)[i].kind);
    for (int32_t i = 0; d->inPorts && i < d->inPorts->count; ++i) {
      const KPortDef& p = (*d->inPorts)[i];
      if (!IsEventKind(p.kind)) continue;
      eventInput = true;
      // An event routine is required for every event input only when the type has neither a
      // routine nor an audio output.
      if (!routine && !audioOutput) {
        EXPECT_NE(GetEventRoutine(p.index), none)
            << where << ": event input \"" << p.label << "\" (id " << p.index
            << ") has no event routine; install one in the event routine table (src/engine/event_routines.cpp)";
      }
    }
    bool processesNothing = false;
    for (TModuleType t : kProcessNothing) processesNothing = processesNothing || t == n.type;
    // A type that processes nothing must have no routine, no audio output and no event input, so a
    // new port or routine on such a type fails here.
    if (processesNothing) {
      EXPECT_FALSE(routine || audioOutput || eventInput) << where << " processes signals now";
      continue;
    }
    // A type with an audio output needs a routine; a type without one needs a routine or at least
    // one event input.
    if (audioOutput) {
      EXPECT_TRUE(routine) << where << " has an audio output but no routine: install its per-sample routine "
                           << "(src/engine/*_routines.cpp, Install...Routines) or its control-rate routine";
    } else {
      EXPECT_TRUE(routine || eventInput) << where << " has no routine and no event input";
    }
  }
}

}  // namespace
