// Ensemble, instrument and macro files: fixtures built field by field, read
// into the model, written back, cut at every length and refused when they
// break a limit.
#include "tests/mod/filebytes.h"
#include "tests/mod/ensemble_fixture.h"
#include "src/engine/module_types.h"

#include "tests/common/savesafety.h"
#include "tests/common/testkit.h"

#include "src/engine/audioio.h"
#include "src/base/settings.h"
#include "src/base/file.h"
#include "platform/fs.h"
#include "platform/sys.h"
#include "src/mod/ensfile.h"
#include "src/mod/modaudio.h"
#include "src/mod/modfile.h"
#include "src/mod/tempnote.h"

#include <gtest/gtest.h>

#include <limits>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cmath>
#include <algorithm>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include <utility>

using filebytes::TBytes;

namespace {

// ---------------------------------------------------------------------------
// Field-by-field record builders

struct Mod {
  int v = 200;
  bool name = false;
  int x = 0, y = 0;
  int cat = 0, type = 0, term = 0;
  int in = 0, out = 0, ev = 0, ai = 0, sw = 0, children = 0, mono = 0;
  uint32_t flags = 0x0E; // label and help follow the type; bit 3 as the reader sets it
};

// Fields 1 to 18 of a module record.
void Common(TBytes& b, const Mod& m) {
  b.Frame("KSModul").Version(uint32_t(m.v));
  if (m.name) b.Str("Module");
  b.Pnt(m.x, m.y).U32(uint32_t(m.cat)).U32(uint32_t(m.type)).U32(uint32_t(m.term)).U32(uint32_t(m.in));
  if (m.v < 120) b.Repeat(3, 0);
  b.U32(uint32_t(m.out));
  if (m.v < 120) b.Repeat(1, 0);
  b.U32(uint32_t(m.ev));
  if (m.v < 120) b.Repeat(1, 0);
  b.U32(uint32_t(m.ai)).U32(uint32_t(m.sw)).U32(uint32_t(m.children));
  if (m.v < 120) b.Repeat(2, 0);
  b.U32(uint32_t(m.mono));
  if (m.v >= 96) b.U32(m.flags);
}

// The window block of a version-200 macro or instrument.
void Window200(TBytes& b, int panelOpen = 0, int structOpen = 0, int hidden = 0) {
  b.Pnt(50, 50).Area(0, 0, 480, 240).Pnt(75, 75).Area(0, 0, 450, 300);
  b.U32(uint32_t(panelOpen)).U32(uint32_t(structOpen)).U32(uint32_t(hidden));
  b.U32(0).U32(0).Str("").Str("").Str("").Str("");
}

struct Snap {
  std::string name;
  uint32_t word;
};

// The instrument block of version 200.
void Instr200(TBytes& b, int voices = 1, const std::vector<Snap>& snaps = {}, int channel = 0,
              bool parentMap = false) {
  b.U32(uint32_t(voices) | (1u << 8) | (1u << 16));
  b.U32(0).U32(127).U32(64).U32(66); // key range, sustain and hold controllers
  b.U32(0).U32(0);                    // note shift, snapshot recall by MIDI
  b.F32(0.0f).F32(0.05f);             // own tune, unison spread
  b.U32(uint32_t(channel));
  b.U32(uint32_t(snaps.size()));
  for (const Snap& s : snaps) b.Str(s.name).U32(s.word);
  b.U32(parentMap ? 1 : 0);
  if (parentMap)
    for (int i = 0; i < 128; ++i) b.I32(i == 5 ? 2 : -1);
  b.Pnt(8, 8);
}

void InPort(TBytes& b, int kind, int index, const std::vector<std::pair<int, int>>& wires = {}, uint32_t flags = 0x06,
            int ownerV = 200, const std::string& label = "", const std::string& info = "") {
  b.Frame("KInPort").I32(kind).I32(index).U32(uint32_t(wires.size()));
  for (auto [c, p] : wires) b.I32(c).I32(p);
  if (ownerV < 120) b.Repeat(3, 0);
  b.U32(flags);
  if (!(flags & 2)) b.Str(label);
  if (!(flags & 4)) b.Str(info);
  b.End();
}

void OutPort(TBytes& b, int kind, int index, uint32_t flags = 0x06, int ownerV = 200, const std::string& label = "",
             const std::string& info = "") {
  b.Frame("KOutPort").I32(kind).I32(index);
  if (ownerV < 120) b.Repeat(3, 0);
  b.U32(flags);
  if (!(flags & 2)) b.Str(label);
  if (!(flags & 4)) b.Str(info);
  b.End();
}

const KModulDef* Def(int cat, int type) { return FindModulDef(nullptr, cat, type); }

// A module record of version 200 whose ports are the type's own entries.
Mod TypeMod(int cat, int type, int x = 0, int y = 0) {
  const KModulDef* d = Def(cat, type);
  Mod m;
  m.cat = cat;
  m.type = type;
  m.x = x;
  m.y = y;
  m.in = d && d->inPorts ? d->inPorts->count : 0;
  m.out = d && d->outPorts ? d->outPorts->count : 0;
  m.ev = d ? d->eventOutputs : 0;
  m.ai = d ? d->audioInputs : 0;
  m.sw = d ? d->stateWords : 0;
  m.mono = d ? d->startsMono : 0;
  return m;
}

void TypePorts(TBytes& b, const Mod& m, const std::vector<std::vector<std::pair<int, int>>>& wires = {}) {
  const KModulDef* d = Def(m.cat, m.type);
  for (int i = 0; i < m.in; ++i)
    InPort(b, (*d->inPorts)[i].kind, std::min((*d->inPorts)[i].index, 0), i < int(wires.size()) ? wires[size_t(i)]
                                                                                                  : std::vector<std::pair<int, int>>{});
  for (int i = 0; i < m.out; ++i) OutPort(b, (*d->outPorts)[i].kind, (*d->outPorts)[i].index);
}

void EnsembleRecord(TBytes& b, int v = 200, uint32_t rate = 44100, int controlRate = 200, uint32_t sync = 0,
                    float tempo = 120.0f) {
  b.Frame("KEnsemble").Version(uint32_t(v));
  if (v > 100) b.Str("Ensemble");
  if (v >= 98) b.U32(rate);
  if (v >= 196) b.I32(controlRate).U32(sync).F32(tempo);
  b.End();
}

// The top instrument's record of version 200, its label stored.
void TopRecord(TBytes& b, int children, std::vector<Snap> snaps = {}, uint32_t flags = 0x0200000C) {
  Mod m;
  m.name = true;
  m.cat = 9;
  m.children = children;
  m.flags = flags; // the help follows the type; shown in the ensemble panel
  Common(b, m);
  Window200(b, 0, 1);
  b.Str("Ensemble");
  b.U32(110);
  Instr200(b, 1, snaps);
  b.End();
}

// A fader's record of version 200: control block, snapshot steps, step size.
void Fader(TBytes& b, int x, int step, float lo, float hi) {
  Mod m = TypeMod(1, 1, x, 0);
  m.flags = 0x0E | (1u << 20) | (1u << 24);
  Common(b, m);
  b.U32(1);                            // control style
  b.F32(lo).F32(hi).U32(7).U32(0).U32(0); // range, controller, dropped MIDI words
  b.U32(0).U32(0).U32(uint32_t(step)); // snap isolate, MIDI mode, step
  b.Pnt(10, 20).Pnt(30, 40);
  b.U32(128);
  for (int i = 0; i < 128; ++i) b.U32(uint32_t(i % 3 == 0 ? step : 0));
  b.F64(0.0);
  b.End();
  TypePorts(b, m);
}

// ---------------------------------------------------------------------------
// Fixtures

std::vector<uint8_t> MinimalEnsemble(bool big) {
  TBytes b(big);
  b.Signature();
  EnsembleRecord(b);
  // An empty top feeds no sink: an opened ensemble is put into processing,
  // which marks it as not needed (flag 4), as a saved one has it.
  TopRecord(b, 0, {}, 0x0200001C);
  return b.data;
}

std::vector<uint8_t> WiredEnsemble() {
  TBytes b;
  b.Signature();
  EnsembleRecord(b);
  TopRecord(b, 2);
  Fader(b, 40, 64, -12.0f, 6.0f);
  Mod saw = TypeMod(0, 88, 120, 40);
  Common(b, saw);
  b.End();
  // The sawtooth's amplitude follows the fader.
  TypePorts(b, saw, {{}, {{0, 0}}});
  return b.data;
}

// A macro file: two terminals wired through, a window block, its own port
// labels.
std::vector<uint8_t> MacroFile(TPnt inBox = TPnt(10, 10), TPnt outBox = TPnt(90, 10)) {
  TBytes b;
  b.Signature();
  Mod macro;
  macro.name = true;
  macro.cat = 4;
  macro.in = 1;
  macro.out = 1;
  macro.children = 2;
  macro.flags = 0x08;
  Common(b, macro);
  Window200(b, 2, 1);
  b.Str("Chorus").Str("Thickens a sound.");
  b.U32(100);
  b.End();
  InPort(b, 1, -1, {}, 0x00, 200, "Src", "what goes in");
  OutPort(b, 1, -1, 0x00, 200, "Out", "what comes out");
  Mod in = TypeMod(5, 1, inBox.X(), inBox.Y());
  in.term = 0;
  Common(b, in);
  b.End();
  OutPort(b, 1, -1, 0x00, 200, "ignored", "");
  Mod out = TypeMod(6, 1, outBox.X(), outBox.Y());
  out.term = 0;
  Common(b, out);
  b.End();
  InPort(b, 1, -1, {{0, 0}});
  return b.data;
}

// An ensemble with an instrument inside that keeps snapshots and maps the
// parent's.
std::vector<uint8_t> NestedInstrument() {
  TBytes b;
  b.Signature();
  EnsembleRecord(b, 200, 48000, 400, 1, 98.5f);
  TopRecord(b, 1, {{"Intro", 0x40000000u}});
  Mod inner;
  inner.cat = 9;
  inner.x = 30;
  inner.children = 1;
  inner.flags = 0x0E | (1u << 28);
  Common(b, inner);
  Window200(b, 1, 3, 1);
  b.U32(110);
  const uint32_t packed = 100u | (3u << 16) | (2u << 24) | (1u << 30);
  Instr200(b, 8, {{"A", packed}, {"", 0x10000u * 1u + 100u}, {"Verse", 0xC0000000u}}, 4, true);
  b.End();
  Fader(b, 5, 100, 0.0f, 1.0f);
  return b.data;
}

// Panel sources with value tables: a controller with its step size, a button
// that stores no snapshot steps, a sync source with its clock words.
std::vector<uint8_t> PanelControls() {
  TBytes b;
  b.Signature();
  EnsembleRecord(b);
  TopRecord(b, 3);
  Mod ctl = TypeMod(1, 12, 5, 5);
  Common(b, ctl);
  b.F32(0.0f).F32(127.0f).U32(11).U32(3).U32(120).U32(1).U32(9).U32(77).Pnt(1, 2).Pnt(3, 4);
  b.U32(2).U32(5).U32(200); // two snapshot steps; 200 reads as 127
  b.F64(1.2345678e+57);     // no step size
  for (int i = 0; i < 128; ++i) b.F32(float(i) * 0.5f);
  b.End();
  TypePorts(b, ctl);
  Mod button = TypeMod(1, 17, 6, 6);
  button.flags = 0x0E;
  Common(b, button);
  b.U32(5);
  b.F32(0.0f).F32(1.0f).U32(64).U32(0).U32(127).U32(0).U32(0).U32(0).Pnt(0, 0).Pnt(0, 0);
  b.End();
  TypePorts(b, button);
  Mod sync = TypeMod(1, 21, 7, 7);
  Common(b, sync);
  b.F32(1.0f).F32(4.0f).U32(0).U32(0).U32(127).U32(0).U32(0).U32(0).Pnt(0, 0).Pnt(0, 0);
  b.U32(24).U32(3);
  b.End();
  TypePorts(b, sync);
  return b.data;
}

// A tapedeck whose tape lives in a file that is gone, and a sampler with an
// empty map.
std::vector<uint8_t> SoundModules(bool big) {
  TBytes b(big);
  b.Signature();
  EnsembleRecord(b);
  TopRecord(b, 2);
  Mod tape = TypeMod(0, 80, 10, 10);
  Common(b, tape);
  b.U32(500).Pnt(1, 1).Pnt(2, 2).F32(0.0f).Str("/nonexistent/tapes/take1.wav");
  b.End();
  TypePorts(b, tape);
  Mod sampler = TypeMod(0, 130, 20, 20);
  Common(b, sampler);
  b.U32(500).Pnt(3, 3).Pnt(4, 4);
  // The map body: order word, version, count, map record version, flag,
  // no-stereo, the map's file name (folder, name, type).
  b.U32(big ? 1 : 0).U32(200).U32(0).U32(1).I32(0).I32(0).Str("").Str("").U32(0);
  b.End();
  TypePorts(b, sampler);
  return b.data;
}

// Old versions: a version-99 ensemble record with three old instrument
// blocks, a top record of version 99 with its instrument block, a child of
// version 95 without flags, one of 119 with every dropped word, a switch and
// a fader of 144 with the extra word.
void OldBlock(TBytes& b, int v, int voices, int channel, const std::string& firstSnap) {
  b.U32(uint32_t(voices)).U32(10).U32(100).U32(64).U32(66).U32(2);
  if (v >= 97) b.U32(3).U32(1);
  b.U32(uint32_t(channel)).U32(9).Str("dropped");
  for (int i = 0; i < 128; ++i) {
    b.Str(i == 0 ? firstSnap : "");
    if (v >= 97) b.U32(i < 2 ? 1 : 0);
  }
}

std::vector<uint8_t> OldEnsemble99() {
  TBytes b;
  b.Signature();
  b.Frame("KEnsemble").Version(99, 3).U32(1011); // 1011 + 98 = 1109: 33075 Hz
  OldBlock(b, 99, 4, 3, "First");
  OldBlock(b, 99, 9, 5, "Second");
  OldBlock(b, 99, 9, 6, "Third");
  b.End();
  Mod top;
  top.v = 99;
  top.cat = 9;
  top.children = 3;
  top.flags = 0x0C;
  Common(b, top);
  b.U32(1);                                                    // panel locked
  b.U32(492).U32(297).I32(5).I32(6).U32(462).U32(331).I32(7).I32(8); // old window sizes
  b.Str("Old");
  // Instrument block of 99: voice word, limits, channel count, shift, recall,
  // channels, then 128 snapshots with their stored flags.
  b.U32(5).U32(0).U32(127).U32(64).U32(66).U32(1).U32(0).U32(0).U32(2);
  for (int i = 0; i < 128; ++i) b.Str(i == 1 ? "Snap" : "").U32(i == 1 ? 1 : i == 2 ? 32 : 0); // 32: stored too
  b.End();
  // A version-95 child: no flags word, its label and help stored.
  Mod old = TypeMod(0, 88, 3, 4);
  old.v = 95;
  Common(b, old);
  b.Str("Saw95").Str("Old help");
  b.End();
  {
    const KModulDef* d = Def(0, 88);
    for (int i = 0; i < old.in; ++i) InPort(b, (*d->inPorts)[i].kind, 0, {}, 0x06, 95);
    for (int i = 0; i < old.out; ++i) OutPort(b, (*d->outPorts)[i].kind, 0, 0x06, 95);
  }
  // A version-119 fader with its old control block and value table.
  Mod f = TypeMod(1, 1, 9, 9);
  f.v = 119;
  f.flags = 0x0E;
  Common(b, f);
  b.F32(0.0f).F32(10.0f).U32(7).U32(0).U32(0).U32(0).U32(1).U32(0).U32(64).U32(1).Pnt(3, 3);
  for (int i = 0; i < 128; ++i) b.U32(uint32_t(i & 127));
  for (int i = 0; i < 128; ++i) b.F32(float(i));
  b.End();
  {
    const KModulDef* d = Def(1, 1);
    for (int i = 0; i < f.out; ++i) OutPort(b, (*d->outPorts)[i].kind, 0, 0x06, 119);
  }
  // A version-144 switch: the one version with one more control word.
  Mod sw = TypeMod(7, 14, 2, 2);
  sw.v = 144;
  Common(b, sw);
  b.U32(200);
  b.F32(0.0f).F32(1.0f).U32(1).U32(0x1FF).U32(127).U32(0).U32(0).U32(1).Pnt(0, 0).U32(0xDEAD);
  b.U32(3).U32(1).U32(0).U32(1);
  b.End();
  TypePorts(b, sw);
  return b.data;
}

// Instruments of versions 156, 157, 196 and 197 inside an ensemble of 145
// (sample-rate code 1109).
std::vector<uint8_t> OldInstruments() {
  TBytes b;
  b.Signature();
  b.Frame("KEnsemble").Version(145).Str("Ensemble").U32(1109).End();
  Mod top;
  top.v = 145;
  top.name = true;
  top.cat = 9;
  top.children = 4;
  top.flags = 0x0C;
  Common(b, top);
  // A damaged structure height at the lowest value: the frame is taken off
  // as 32-bit words wrap.
  b.U32(492).U32(297).I32(0).I32(0).U32(462).U32(0x80000000u).I32(0).I32(0);
  b.Str("Top");
  b.U32(110);
  b.U32(2).U32(0).U32(127).U32(64).U32(66).U32(1).U32(0).U32(0).F32(0.5f).F32(0.1f).U32(0);
  b.U32(1).Str("S").U32(1);
  b.End();
  for (int v : {156, 157, 196, 197}) {
    Mod m;
    m.v = v;
    m.cat = 9;
    m.flags = 0x0E;
    Common(b, m);
    if (v < 157) b.U32(500).U32(400).I32(1).I32(2).U32(300).U32(200).I32(3).I32(4);
    else b.Pnt(1, 2).Area(0, 0, 400, 300).Pnt(3, 4).Area(0, 0, 200, 100);
    if (v >= 192) b.U32(0).U32(v == 197 ? 2 : 0); // opening numbers
    if (v >= 195) b.U32(0);
    b.U32(110);
    b.U32(3).U32(0).U32(127).U32(64).U32(66);
    if (v < 197) b.U32(2);
    b.U32(0).U32(0).F32(1.0f).F32(0.2f);
    b.U32(uint32_t(v - 190));
    if (v < 197) b.U32(15);
    // Older words whose low bits are 0 count as stored, named or not.
    if (v < 197) b.U32(3).Str("X").U32(4).Str("").U32(32).Str("").U32(0);
    else b.U32(2).Str("X").U32(200u | (2u << 16) | (1u << 24) | (1u << 30)).Str("").U32(1u << 30);
    if (v >= 197) b.U32(0);
    if (v >= 190) b.Pnt(5, 5);
    b.End();
  }
  return b.data;
}

struct Fixture {
  const char* name;
  std::function<std::vector<uint8_t>()> make;
};

const std::vector<Fixture>& Ensembles() {
  static const std::vector<Fixture> all = {
      {"minimal", [] { return MinimalEnsemble(false); }},
      {"minimal big-endian", [] { return MinimalEnsemble(true); }},
      {"wired", WiredEnsemble},
      {"nested instrument", NestedInstrument},
      {"panel controls", PanelControls},
      {"sound modules", [] { return SoundModules(false); }},
      {"sound modules big-endian", [] { return SoundModules(true); }},
      {"old 99", OldEnsemble99},
      {"old instruments", OldInstruments},
  };
  return all;
}

// ---------------------------------------------------------------------------
// The model side

class FileTest : public ::testing::Test {
protected:
  FileTest() : files(fx.ens) { files.GetUndo().SetFolder(TStr(tmp.c_str())); }

  int32_t Open(const std::vector<uint8_t>& bytes) {
    TMemInOut s(bytes);
    return files.OpenEnsembleStream(s, TStr("fixture.ens"));
  }
  std::vector<uint8_t> Write() {
    TMemInOut s;
    s.SetByteOrder(order);
    KModulFile::WriteEnsemble(s, files);
    return s.Data();
  }
  KSModul* Top() { return fx.Top(); }

  ensfix::TMidiMakerScope midiScope;
  ensfix::TEnsembleFixture fx;
  std::string tmp = testkit::TempDir("modfile");
  KEnsembleFiles files;
  int order = 0;
};

// A text of everything the model holds that a file stores.
// The port flags a file keeps: mute and whether label and help follow the type.
constexpr uint8_t kStoredPortFlags = KPort::kMuted | KPort::kLabelFollowsDef | KPort::kInfoFollowsDef;

std::string Dump(KSModul* m, int depth = 0) {
  std::string s(size_t(depth) * 2, ' ');
  const KModulDef* def = m->GetTypeDef();
  const bool panel = def && def->panelView != kViewNone;
  s += FormatStr("%d:%d @%d,%d t%d mono%d flags%08x style%d '%s' '%s' ip%d,%d ep%d,%d min%g max%g step%d",
                 m->GetCategory(), m->GetTypeIndex(), m->GetPos().X(), m->GetPos().Y(), m->GetTerminalNo(),
                 m->IsMono() ? 1 : 0, m->GetFlagsWord() & ~((1u << 3) | (1u << 4)), m->GetCtrlStyle(),
                 m->GetLabel().CStr(), m->GetHelp().CStr(), panel ? m->GetInstrCtrlPos().X() : 0,
                 panel ? m->GetInstrCtrlPos().Y() : 0, panel ? m->GetEnsCtrlPos().X() : 0,
                 panel ? m->GetEnsCtrlPos().Y() : 0, double(m->GetMinimum()), double(m->GetMaximum()),
                 m->GetControlStep())
           .CStr();
  for (int i = 0; i < KSModul::kSteps; ++i)
    if (m->GetSnapStep(i)) s += FormatStr(" s%d=%d", i, m->GetSnapStep(i)).CStr();
  // A fader's table follows its range.
  if (m->HasValueTable() && !m->IsType(kTypeFader))
    s += FormatStr(" v0=%g v127=%g", double(m->GetTableValue(0)), double(m->GetTableValue(127))).CStr();
  if (KInstr* in = m->GetOwnInstr()) {
    s += FormatStr(" [voices %d/%d/%d keys %d-%d ch%d tune%g spread%g hidden%d", in->GetVoices(), in->GetMaxUnison(),
                   in->GetMinUnison(), in->GetLowerKey(), in->GetUpperKey(), in->GetMidiChannel(),
                   double(in->GetOwnTune()), double(in->GetUnisonSpread()), in->IsStructureHidden() ? 1 : 0)
             .CStr();
    for (int i = 0; i < KInstr::kSnaps; ++i)
      if (in->IsSnapStored(i) || !in->GetSnapName(i).IsEmpty())
        s += FormatStr(" snap%d'%s'%d", i, in->GetSnapName(i).CStr(), in->IsSnapStored(i) ? 1 : 0).CStr();
    s += "]";
  }
  s += "\n";
  for (int i = 0; i < m->GetInPortCount(); ++i) {
    KInPort* p = m->GetInPort(i);
    s += FormatStr("  in %d/%d '%s' '%s' flags%02x", p->GetKind(), p->GetIndexField(), p->GetLabel().CStr(),
                   p->GetInfo().CStr(), p->GetFlags() & kStoredPortFlags)
             .CStr();
    for (int w = 0; w < p->GetWireCount(); ++w)
      s += FormatStr(" <-%d.%d%s", p->GetSourceChild(w), p->GetSourcePort(w), p->GetSource(w) ? "" : "!").CStr();
    s += "\n";
  }
  for (int i = 0; i < m->GetOutPortCount(); ++i) {
    KOutPort* p = m->GetOutPort(i);
    s += FormatStr("  out %d/%d '%s' flags%02x dests%d\n", p->GetKind(), p->GetIndexField(), p->GetLabel().CStr(),
                   p->GetFlags() & kStoredPortFlags, p->GetDestinationCount())
             .CStr();
  }
  for (int i = 0; i < m->GetChildCount(); ++i) s += Dump(m->GetChild(i), depth + 1);
  return s;
}

// ---------------------------------------------------------------------------
// Signature and ensemble record

TEST(FileSignature, FourSignaturesAreAcceptedAndSetTheOrder) {
  testkit::ScriptedHost host;
  struct Case {
    std::vector<uint8_t> bytes;
    int order; // -1: refused
  } cases[] = {
      {{0x3A, 1, 1, 0, 0}, 0}, {{0x3A, 2, 2, 0, 0}, 1}, {{0x3A, 1, 1, 0, 1}, 0}, {{0x3A, 2, 2, 0, 1}, 1},
      {{0x3A, 1, 2, 0, 0}, -1}, {{0x3B, 1, 1, 0, 0}, -1}, {{0x3A, 1, 1, 1, 0}, -1}, {{0x3A, 1, 1, 0, 2}, -1},
      {{0x3A, 3, 3, 0, 0}, -1}, {{0x3A, 1}, -1},
  };
  for (const Case& c : cases) {
    TMemInOut s(c.bytes);
    if (c.order < 0) {
      EXPECT_THROW(KModulFile::ReadSignature(s), TError) << testkit::Hex(c.bytes);
      EXPECT_EQ(std::string(LastError()->Expand().CStr()), "Not a valid Volteon file.");
    } else {
      KModulFile::ReadSignature(s);
      EXPECT_EQ(s.GetByteOrder(), c.order) << testkit::Hex(c.bytes);
    }
  }
}

TEST_F(FileTest, EnsembleRecordVersionsAndSampleRates) {
  testkit::ScriptedHost host;
  struct Case {
    uint32_t version, count, marker;
    bool name;
    uint32_t stored;
    int32_t rate;        // the ensemble's rate after reading, or
    const char* message; // the refusal
  } cases[] = {
      {200, 0, 0, true, 44100, 44100, nullptr},
      {201, 0, 0, true, 44100, 0,
       "This file was created by a newer version of Volteon (2.0.1).\nPlease get a software update!"},
      // Below 143 the stored rate is 98 less.
      {100, 0, 0, false, 44002, 44100, nullptr},
      {100, 0, 5, true, 44002, 44100, nullptr},
      {101, 0, 0, true, 44002, 44100, nullptr},
      {120, 0, 0, true, 1011, 33075, nullptr},
      {145, 0, 0, true, 1109, 33075, nullptr},
      {160, 0, 0, true, 1109, 1109, nullptr},
      {150, 0, 0, true, 1102, 132300, nullptr},
      {99, 17, 0, false, 1000, 0, "Not a valid Volteon file."},
      {100, 1, 0, false, 1000, 0, "Not a valid Volteon file."},
      {98, 0, 1, false, 1000, 0, "Not a valid Volteon file."},
      {97, 0, 0, false, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    fx.ens.ResetReadState();
    TBytes b;
    b.Frame("KEnsemble").Version(c.version, c.count, c.marker);
    if (c.name) b.Str("Ensemble");
    if (c.version >= 98) b.U32(c.stored);
    if (c.version >= 196) b.I32(200).U32(0).F32(120.0f);
    b.End();
    TMemInOut s(b.data);
    if (c.message) {
      EXPECT_THROW(KModulFile::ReadEnsembleRecord(s, files), TError) << c.version;
      EXPECT_EQ(std::string(LastError()->Expand().CStr()), c.message) << c.version;
      continue;
    }
    fx.ens.SetSampleRate(-1);
    KModulFile::ReadEnsembleRecord(s, files);
    EXPECT_EQ(files.GetReadState(), 1);
    if (c.version >= 98) EXPECT_EQ(fx.ens.GetSampleRate(), c.rate) << c.version;
    else EXPECT_EQ(fx.ens.GetSampleRate(), -1);
    EXPECT_EQ(s.Remaining(), 0) << c.version;
  }
  // A kind name other than "Ensemble", and a second ensemble record.
  fx.ens.ResetReadState();
  TBytes wrong;
  wrong.Frame("KEnsemble").Version(200).Str("ensemble").U32(44100).I32(200).U32(0).F32(120.0f).End();
  TMemInOut s(wrong.data);
  EXPECT_THROW(KModulFile::ReadEnsembleRecord(s, files), TError);
  TBytes good;
  good.Frame("KEnsemble").Version(120).Str("Ensemble").U32(0).End();
  TMemInOut first(good.data), second(good.data);
  fx.ens.ResetReadState();
  KModulFile::ReadEnsembleRecord(first, files);
  EXPECT_THROW(KModulFile::ReadEnsembleRecord(second, files), TError);
}

TEST(FileVersionText, VersionTexts) {
  EXPECT_STREQ(FormatFileVersion(200).CStr(), "2.0.4");
  EXPECT_STREQ(FormatFileVersion(196).CStr(), "1.9.6");
  EXPECT_STREQ(FormatFileVersion(150).CStr(), "1.5.0");
}

// ---------------------------------------------------------------------------
// Reading fixtures into the model

TEST_F(FileTest, MinimalEnsembleIsTheTopInstrumentAndWritesBackByteForByte) {
  for (bool big : {false, true}) {
    const std::vector<uint8_t> bytes = MinimalEnsemble(big);
    EXPECT_EQ(bytes.size(), 295u);
    ASSERT_EQ(Open(bytes), 1);
    EXPECT_EQ(Top()->GetCategory(), kCatInstrument);
    EXPECT_EQ(Top()->GetChildCount(), 0);
    EXPECT_STREQ(Top()->GetLabel().CStr(), "Ensemble");
    ASSERT_NE(Top()->GetOwnInstr(), nullptr);
    EXPECT_EQ(Top()->GetOwnInstr()->GetMidiChannel(), 1);
    EXPECT_EQ(fx.ens.GetSampleRate(), 44100);
    order = big ? 1 : 0;
    EXPECT_EQ(testkit::Hex(Write()), testkit::Hex(bytes)) << (big ? "big-endian" : "little-endian");
  }
}

TEST_F(FileTest, WiredEnsembleLinksTheWireAndKeepsTheFader) {
  ASSERT_EQ(Open(WiredEnsemble()), 1);
  ASSERT_EQ(Top()->GetChildCount(), 2);
  KSModul* fader = Top()->GetChild(0);
  KSModul* saw = Top()->GetChild(1);
  EXPECT_TRUE(fader->IsType(kTypeFader));
  EXPECT_FLOAT_EQ(fader->GetMinimum(), -12.0f);
  EXPECT_FLOAT_EQ(fader->GetMaximum(), 6.0f);
  EXPECT_EQ(fader->GetControlStep(), 64);
  EXPECT_EQ(fader->GetSnapStep(3), 64);
  EXPECT_EQ(fader->GetSnapStep(4), 0);
  EXPECT_EQ(fader->GetInstrCtrlPos(), TPnt(10, 20));
  EXPECT_EQ(fader->GetEnsCtrlPos(), TPnt(30, 40));
  // The fader's table is computed from its range.
  EXPECT_FLOAT_EQ(fader->GetTableValue(0), -12.0f);
  EXPECT_FLOAT_EQ(fader->GetTableValue(127), 6.0f);
  ASSERT_EQ(saw->GetInPort(1)->GetWireCount(), 1);
  EXPECT_EQ(saw->GetInPort(1)->GetSource(0), fader->GetOutPort(0));
  EXPECT_EQ(fader->GetOutPort(0)->GetDestination(0), saw->GetInPort(1));
  EXPECT_EQ(saw->GetPos(), TPnt(120, 40));
  EXPECT_STREQ(saw->GetLabel().CStr(), "Sawtooth");
}

TEST_F(FileTest, MacroFileReadsTerminalsLabelsAndWindows) {
  testkit::ScriptedHost host;
  KSModul* macro = new KSModul(&fx.ens, Top());
  std::unique_ptr<KSModul> owner(macro);
  TMemInOut s(MacroFile());
  files.SetReadState(1);
  KModulFile::ReadSignature(s);
  KModulFile::ReadTree(s, *macro, files, true);
  EXPECT_EQ(s.Remaining(), 0);
  EXPECT_EQ(macro->GetCategory(), kCatMacro);
  EXPECT_STREQ(macro->GetLabel().CStr(), "Chorus");
  EXPECT_STREQ(macro->GetHelp().CStr(), "Thickens a sound.");
  EXPECT_STREQ(macro->GetInPort(0)->GetLabel().CStr(), "Src");
  EXPECT_STREQ(macro->GetInPort(0)->GetInfo().CStr(), "what goes in");
  EXPECT_STREQ(macro->GetOutPort(0)->GetLabel().CStr(), "Out");
  EXPECT_EQ(macro->GetData()->panelOpenNo, 2);
  EXPECT_EQ(macro->GetData()->structOpenNo, 1);
  EXPECT_EQ(macro->GetPanelWndArea(), TArea(0, 0, 480, 240));
  ASSERT_EQ(macro->GetChildCount(), 2);
  EXPECT_EQ(macro->GetInstr(), Top()->GetInstr());
  KSModul* in = macro->GetChild(0);
  KSModul* out = macro->GetChild(1);
  EXPECT_TRUE(in->IsType(kTypeAudioPolyInTerminal));
  // An in terminal keeps no out-port label.
  EXPECT_STREQ(in->GetOutPort(0)->GetLabel().CStr(), "");
  EXPECT_EQ(out->GetInPort(0)->GetSource(0), in->GetOutPort(0));
  EXPECT_EQ(macro->FindInTerminal(0), in);
  EXPECT_EQ(macro->FindOutTerminal(0), out);
  // Written as a macro file it reads back to the same bytes.
  TMemInOut w;
  KModulFile::WriteModuleFile(w, *macro, files);
  KSModul* again = new KSModul(&fx.ens, Top());
  std::unique_ptr<KSModul> owner2(again);
  TMemInOut r(w.Data());
  files.SetReadState(1);
  KModulFile::ReadSignature(r);
  KModulFile::ReadTree(r, *again, files, true);
  TMemInOut w2;
  KModulFile::WriteModuleFile(w2, *again, files);
  EXPECT_EQ(testkit::Hex(w.Data()), testkit::Hex(w2.Data()));
  EXPECT_EQ(Dump(macro), Dump(again));
}

TEST_F(FileTest, NestedInstrumentKeepsSnapshotsVoicesAndClock) {
  ASSERT_EQ(Open(NestedInstrument()), 1);
  KSModul* inner = Top()->GetChild(0);
  ASSERT_NE(inner, nullptr);
  KInstr* in = inner->GetOwnInstr();
  ASSERT_NE(in, nullptr);
  EXPECT_NE(in, Top()->GetOwnInstr());
  EXPECT_EQ(inner->GetChild(0)->GetInstr(), in);
  EXPECT_EQ(in->GetVoices(), 8);
  EXPECT_EQ(in->GetMidiChannel(), 5);
  EXPECT_TRUE(in->IsStructureHidden());
  EXPECT_TRUE(in->IsSnapStored(0));
  EXPECT_STREQ(in->GetSnapName(0).CStr(), "A");
  EXPECT_FALSE(in->IsSnapStored(1));
  EXPECT_TRUE(in->IsSnapStored(2)); // stored flag 3 counts as stored
  EXPECT_FALSE(in->IsSnapStored(3));
  EXPECT_TRUE(in->IsProgramMapEnabled());
  EXPECT_EQ(in->GetParentSnapMap(5), 2);
  EXPECT_EQ(in->GetParentSnapMap(6), -1);
  EXPECT_TRUE(inner->IsAutoVoiceReduction());
  EXPECT_EQ(inner->GetCtrlStyle(), 110);
  EXPECT_TRUE(Top()->GetOwnInstr()->IsSnapStored(0));
  EXPECT_EQ(fx.Driver().GetControlRate(), 400);
  EXPECT_FLOAT_EQ(fx.Driver().GetTempo(), 98.5f);
  EXPECT_TRUE(IsExternalSync());
  SetExternalSync(false);
}

TEST_F(FileTest, PanelControlsReadTheirTablesAndWords) {
  ASSERT_EQ(Open(PanelControls()), 1);
  KSModul* ctl = Top()->GetChild(0);
  EXPECT_EQ(ctl->GetControllerNo(), 11);
  EXPECT_EQ(ctl->GetMidiLower(), 3);
  EXPECT_EQ(ctl->GetMidiUpper(), 120);
  EXPECT_TRUE(ctl->IsSnapIsolate());
  EXPECT_EQ(ctl->GetControlStep(), 77);
  EXPECT_EQ(ctl->GetSnapStep(0), 5);
  EXPECT_EQ(ctl->GetSnapStep(1), 127);
  EXPECT_EQ(ctl->GetSnapStep(2), 0);
  EXPECT_EQ(ctl->GetStepSize(), 0.0);
  EXPECT_FLOAT_EQ(ctl->GetTableValue(10), 5.0f);
  KSModul* button = Top()->GetChild(1);
  EXPECT_EQ(button->GetControlStep(), 0);
  EXPECT_EQ(button->GetSnapStep(0), 0);
  KSModul* sync = Top()->GetChild(2);
  EXPECT_EQ(sync->GetData()->syncWords[0], 24);
  EXPECT_EQ(sync->GetData()->syncWords[1], 3);
}

TEST_F(FileTest, MissingTapeKeepsItsNameAndAnEmptyMapReads) {
  ASSERT_EQ(Open(SoundModules(true)), 1);
  KSModul* tape = Top()->GetChild(0);
  
  ASSERT_NE(tape->GetRecordBuffer(), nullptr);
  EXPECT_EQ(tape->GetMaximum(), 0.0f);
  EXPECT_STREQ(tape->GetRecordBuffer()->GetFileName()->GetPath().CStr(), "/nonexistent/tapes/take1.wav");
  KSModul* sampler = Top()->GetChild(1);
  ASSERT_NE(sampler->GetSampleMap(), nullptr);
  EXPECT_EQ(sampler->GetSampleMap()->GetCount(), 0);
  EXPECT_EQ(sampler->GetInstrCtrlPos(), TPnt(3, 3));
  // The written file still names the tape.
  const std::vector<uint8_t> w = Write();
  EXPECT_NE(testkit::Hex(w).find(testkit::Hex(testkit::Bytes({'t', 'a', 'k', 'e', '1'}))), std::string::npos);
}

TEST_F(FileTest, OldVersionsReadWithTheirConversions) {
  ASSERT_EQ(Open(OldEnsemble99()), 1);
  EXPECT_EQ(fx.ens.GetSampleRate(), 33075);
  KInstr* in = Top()->GetOwnInstr();
  ASSERT_NE(in, nullptr);
  // The instrument block of the top record overrides the first old block.
  EXPECT_EQ(in->GetVoices(), 5);
  EXPECT_EQ(in->GetMidiChannel(), 3);
  EXPECT_STREQ(in->GetSnapName(1).CStr(), "Snap");
  EXPECT_TRUE(in->IsSnapStored(1));
  EXPECT_FALSE(in->IsSnapStored(0));
  EXPECT_TRUE(in->IsSnapStored(2)) << "an unnamed snapshot stored as 32";
  EXPECT_TRUE(Top()->IsPanelLocked());
  EXPECT_EQ(Top()->GetPanelWndArea(), TArea(0, 0, 480, 240));
  EXPECT_EQ(Top()->GetStructWndArea(), TArea(0, 0, 450, 300));
  EXPECT_EQ(Top()->GetData()->structOpenNo, 1);
  ASSERT_EQ(Top()->GetChildCount(), 3);
  KSModul* saw = Top()->GetChild(0);
  EXPECT_EQ(saw->GetRecordVersion(), 95);
  EXPECT_STREQ(saw->GetLabel().CStr(), "Saw95");
  KSModul* fader = Top()->GetChild(1);
  EXPECT_FLOAT_EQ(fader->GetTableValue(5), 5.0f);
  EXPECT_TRUE(fader->IsRemote());
  EXPECT_EQ(fader->GetRemoteKind(), kRemoteByPolyPressure);
  KSModul* sw = Top()->GetChild(2);
  EXPECT_EQ(sw->GetCtrlStyle(), 200);
  EXPECT_EQ(sw->GetMidiLower(), 127); // the low 8 bits of 0x1FF, held to the MIDI range
  EXPECT_EQ(sw->GetSnapStep(0), 1);
  EXPECT_EQ(sw->GetSnapStep(2), 1);
  EXPECT_EQ(sw->GetSnapStep(3), 0);
}

TEST_F(FileTest, OldInstrumentBlocksAndWindows) {
  ASSERT_EQ(Open(OldInstruments()), 1);
  EXPECT_EQ(fx.ens.GetSampleRate(), 33075);
  EXPECT_FLOAT_EQ(Top()->GetOwnInstr()->GetOwnTune(), 0.5f);
  EXPECT_FLOAT_EQ(Top()->GetOwnInstr()->GetUnisonSpread(), 0.1f);
  ASSERT_EQ(Top()->GetChildCount(), 4);
  const int versions[] = {156, 157, 196, 197};
  for (int i = 0; i < 4; ++i) {
    KSModul* m = Top()->GetChild(i);
    KInstr* in = m->GetOwnInstr();
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->GetMidiChannel(), versions[i] < 190 ? 1 : versions[i] - 190 + 1) << versions[i];
    EXPECT_TRUE(in->IsSnapStored(0)) << versions[i];
    EXPECT_TRUE(in->IsSnapStored(1)) << versions[i] << ": an unnamed stored snapshot";
    EXPECT_FALSE(in->IsSnapStored(2)) << versions[i];
  }
  EXPECT_EQ(Top()->GetPanelWndArea(), TArea(0, 0, 480, 240));
  // A damaged outer height near the lowest value wraps past any screen: the
  // window's size is held to the largest a window may have.
  EXPECT_EQ(Top()->GetStructWndArea(), TArea(0, 0, 450, KSModul::kWindowSizeLimit));
  EXPECT_EQ(Top()->GetChild(0)->GetPanelWndArea(), TArea(0, 0, 488, 343));
  EXPECT_EQ(Top()->GetChild(1)->GetPanelWndArea(), TArea(0, 0, 400, 300));
  EXPECT_EQ(Top()->GetChild(3)->GetData()->structOpenNo, 2);
}

// A window's view with a side of no length (zero, negative or inverted in a
// damaged file) opens at that side of the window's first size, from where
// the view started; a side that has a length keeps it.
TEST_F(FileTest, AStoredWindowSideOfNoLengthReadsAsTheFirstSize) {
  TBytes stored;
  Window200(stored);
  const std::vector<uint8_t> block(stored.data.begin(), stored.data.begin() + 12 * 4);
  const std::vector<uint8_t> file = MinimalEnsemble(false);
  const auto at = std::search(file.begin(), file.end(), block.begin(), block.end());
  ASSERT_NE(at, file.end()) << "the top's window block";
  struct Case {
    const char* name;
    TArea stored, panel, structure;
  };
  const Case cases[] = {
      {"zero", TArea(0, 0, 0, 0), TArea(0, 0, 480, 240), TArea(0, 0, 450, 300)},
      {"negative", TArea(0, 0, -480, -240), TArea(0, 0, 480, 240), TArea(0, 0, 450, 300)},
      {"inverted", TArea(500, 400, 20, 10), TArea(500, 400, 980, 640), TArea(500, 400, 950, 700)},
      {"no width", TArea(8, 16, 8, 216), TArea(8, 16, 488, 216), TArea(8, 16, 458, 216)},
      {"no height", TArea(0, 0, 300, -5), TArea(0, 0, 300, 240), TArea(0, 0, 300, 300)},
      {"a pixel", TArea(0, 0, 1, 1), TArea(0, 0, 1, 1), TArea(0, 0, 1, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBytes damaged;
    damaged.Pnt(50, 50).Area(c.stored.Left(), c.stored.Top(), c.stored.Right(), c.stored.Bottom());
    damaged.Pnt(75, 75).Area(c.stored.Left(), c.stored.Top(), c.stored.Right(), c.stored.Bottom());
    std::vector<uint8_t> bytes = file;
    std::copy(damaged.data.begin(), damaged.data.end(), bytes.begin() + (at - file.begin()));
    ASSERT_EQ(Open(bytes), 1);
    EXPECT_EQ(Top()->GetPanelWndArea(), c.panel);
    EXPECT_EQ(Top()->GetStructWndArea(), c.structure);
  }
}

// ---------------------------------------------------------------------------
// Writing back

TEST_F(FileTest, EveryFixtureWritesTheSameBytesAndModelTwice) {
  testkit::ScriptedHost host;
  for (const Fixture& f : Ensembles()) {
    ASSERT_EQ(Open(f.make()), 1) << f.name;
    const std::string first = Dump(Top());
    const std::vector<uint8_t> w1 = Write();
    ASSERT_EQ(Open(w1), 1) << f.name;
    EXPECT_EQ(Dump(Top()), first) << f.name;
    const std::vector<uint8_t> w2 = Write();
    EXPECT_EQ(testkit::Hex(w1), testkit::Hex(w2)) << f.name;
    // Written big-endian it reads to the same model.
    order = 1;
    const std::vector<uint8_t> big = Write();
    order = 0;
    ASSERT_EQ(Open(big), 1) << f.name;
    EXPECT_EQ(Dump(Top()), first) << f.name;
  }
}

TEST_F(FileTest, SavedFilesReadBackAndKeepABackupOnlyWhenAsked) {
  testkit::ScriptedHost host;
  ASSERT_EQ(Open(WiredEnsemble()), 1);
  EPtr<IFileName> name(CreateFileName());
  name->SetPath(TStr(tmp.c_str()) + TStr("/song.ens"));
  KSModul::SetCreateBackups(1);
  files.SaveEnsemble(*name);
  EXPECT_EQ(fx.ens.IsClean(), 1);
  files.SaveEnsemble(*name);
  EPtr<IFileName> backup(CreateFileName());
  backup->SetPath(TStr(tmp.c_str()) + TStr("/Backup of song.ens"));
  EXPECT_TRUE(backup->Exists());
  KSModul::SetCreateBackups(0);
  files.SaveEnsemble(*name);
  EXPECT_FALSE(backup->Exists());
  const std::string before = Dump(Top());
  ASSERT_EQ(files.OpenEnsemble(*name), 1);
  EXPECT_EQ(Dump(Top()), before);
  // An instrument file read into a new child.
  EPtr<IFileName> ism(CreateFileName());
  ism->SetPath(TStr(tmp.c_str()) + TStr("/inner.ism"));
  ASSERT_EQ(Open(NestedInstrument()), 1);
  KModulFile::SaveModuleFile(*ism, *Top()->GetChild(0), files);
  std::unique_ptr<KSModul> child(new KSModul(&fx.ens, Top()));
  ASSERT_EQ(KModulFile::ReadFile(*child, *ism, files), 1);
  EXPECT_EQ(Dump(child.get()), Dump(Top()->GetChild(0)));
}

// A save writes the file its name names, exactly: a neighbour whose name
// differs only in case, or a file named with a "\", is another file and
// keeps its bytes; a file without extension is written as it is named.
TEST_F(FileTest, ASaveWritesTheFileItsNameNamesAndNoNeighbour) {
  testkit::ScriptedHost host;
  ASSERT_EQ(Open(WiredEnsemble()), 1);
  struct Row {
    const char* saved;                   // the name saved under
    bool existed;                        // the file was there already (opened)
    std::vector<const char*> neighbours; // other files in the folder
    bool backups;
  };
  const Row rows[] = {
      {"Song.ens", false, {"song.ens"}, false},
      {"Song.ens", false, {"SONG.ENS", "backup of Song.ens"}, false},
      {"Song.ens", true, {"Backup of song.ens"}, true},
      {"song", true, {"song.ens"}, false},
      {"Mix 2.0.ens", false, {"Mix 2.0", "mix 2.0.ens"}, true},
      {"AC\\DC.ens", false, {"AC"}, false},
  };
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.saved);
    const std::string dir = tmp + "/case" + std::to_string(n++);
    std::filesystem::create_directories(dir);
    auto put = [&](const std::string& file, const std::string& text) {
      std::ofstream(dir + "/" + file, std::ios::binary) << text;
    };
    for (const char* other : r.neighbours) put(other, std::string("work of ") + other);
    if (r.existed) put(r.saved, "old");
    KSModul::SetCreateBackups(r.backups ? 1 : 0);
    EPtr<IFileName> name(CreateFileName());
    name->SetPath(TStr(dir + "/" + r.saved));
    // A type set later changes nothing of the name written.
    name->SetType(filetype::Ensemble);
    EXPECT_EQ(name->GetPath().Std(), dir + "/" + r.saved);
    files.SaveEnsemble(*name);
    files.SaveEnsemble(*name);
    for (const char* other : r.neighbours) {
      std::ifstream in(dir + "/" + other, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string("work of ") + other) << other;
    }
    size_t count = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++count;
    EXPECT_EQ(count, r.neighbours.size() + 1 + (r.backups ? 1 : 0));
    if (r.backups) {
      EXPECT_TRUE(std::filesystem::exists(dir + "/Backup of " + r.saved));
    }
    const std::string before = Dump(Top());
    ASSERT_EQ(files.OpenEnsemble(*name), 1);
    EXPECT_EQ(Dump(Top()), before);
  }
  KSModul::SetCreateBackups(0);
}

// ---------------------------------------------------------------------------
// Saves that are killed or meet a full disk, a folder or a read-only folder

std::string LastErrorText() { return LastError()->Expand().Std(); }

TEST_F(FileTest, AKilledOrFailedEnsembleSaveKeepsTheOldFileWithAndWithoutBackups) {
  testkit::ScriptedHost host;
  ASSERT_EQ(Open(PanelControls()), 1);
  const std::string target = tmp + "/song.ens";
  const std::string backup = tmp + "/Backup of song.ens";
  EPtr<IFileName> name(CreateFileName());
  name->SetPath(TStr(target.c_str()));
  const std::vector<uint8_t> old = MinimalEnsemble(false);
  const std::string model = Dump(Top());
  long plainSteps = 0; // the steps of a save without backups
  for (int backups : {0, 1}) {
    SCOPED_TRACE(backups ? "with backups" : "without backups");
    KSModul::SetCreateBackups(backups);
    testkit::SaveUnderTest s;
    s.target = target;
    s.backup = backups ? backup : std::string();
    s.putOld = [&] {
      std::ofstream(target, std::ios::binary).write(reinterpret_cast<const char*>(old.data()), std::streamsize(old.size()));
      std::filesystem::remove(backup);
      fx.ens.SetClean(0);
    };
    s.save = [&] { files.SaveEnsemble(*name); };
    testkit::CheckKilledSaves(s);
    // The message names the file that could not be made: the ensemble, or
    // its backup when the disk fills while the old file is kept. A save
    // with backups writes the new file into its temporary, keeps the old
    // one as the backup, then renames the temporary into place: the
    // keeping takes the steps that a save without backups lacks, just
    // before that last one. Every step is tried, so those few are too.
    const long steps = testkit::CountSaveSteps(s);
    if (!backups) plainSteps = steps;
    ASSERT_GT(plainSteps, 1);
    const long keepingFrom = plainSteps - 1, keepingTo = steps - 1;
    if (backups) {
      ASSERT_LT(keepingFrom, keepingTo) << "keeping the backup takes steps of its own";
    }
    testkit::CheckFullDiskSaves(
        s,
        [&](bool threw, long step) {
          const bool keeping = step >= keepingFrom && step < keepingTo;
          const std::string named = keeping ? backup : target;
          return threw && LastErrorText() == "Not enough space to write file\n" + named + "." &&
                 Dump(Top()) == model && fx.ens.IsClean() == 0;
        },
        int(steps));
  }
  KSModul::SetCreateBackups(0);
}

TEST_F(FileTest, SavingOntoAFolderOrIntoAReadOnlyFolderSaysSo) {
  testkit::ScriptedHost host;
  ASSERT_EQ(Open(WiredEnsemble()), 1);
  struct Case {
    const char* what;
    bool backups;
    std::string (*make)(const std::string& dir); // the target's path
    const char* message;                          // after the path
    const char* named = nullptr; // the file the message names (below the folder), when not the target
  };
  const Case cases[] = {
      {"a folder named like the file", false,
       [](const std::string& dir) {
         std::filesystem::create_directories(dir + "/song.ens");
         return dir + "/song.ens";
       },
       ".\nA folder of that name is in the way."},
      {"a folder named like the file, backups on", true,
       [](const std::string& dir) {
         std::filesystem::create_directories(dir + "/song.ens");
         return dir + "/song.ens";
       },
       ".\nA folder of that name is in the way."},
      {"a read-only folder", true,
       [](const std::string& dir) {
         std::ofstream(dir + "/song.ens") << "old";
         std::filesystem::permissions(dir, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
         return dir + "/song.ens";
       },
       ".\nThe file or its folder is write-protected."},
      {"a missing folder", false, [](const std::string& dir) { return dir + "/gone/song.ens"; },
       ".\nThe folder does not exist."},
      {"a link to a pipe", true,
       [](const std::string& dir) {
         EXPECT_EQ(::mkfifo((dir + "/pipe").c_str(), 0666), 0);
         std::filesystem::create_symlink("pipe", dir + "/song.ens");
         return dir + "/song.ens";
       },
       ".\nIt is not a regular file but a device, a pipe or a socket.", "pipe"},
      {"a link that names itself", false,
       [](const std::string& dir) {
         std::filesystem::create_symlink("song.ens", dir + "/song.ens");
         return dir + "/song.ens";
       },
       ".\nThe links that lead to it go round in a loop."},
      {"a folder named like the backup", true,
       [](const std::string& dir) {
         std::ofstream(dir + "/song.ens") << "old";
         std::filesystem::create_directories(dir + "/Backup of song.ens");
         return dir + "/song.ens";
       },
       ".\nA folder of that name is in the way.", "Backup of song.ens"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = testkit::TempDir("savefail");
    const std::string target = c.make(dir);
    if (::geteuid() == 0 && std::string(c.what) == "a read-only folder") continue; // root writes anyway
    KSModul::SetCreateBackups(c.backups ? 1 : 0);
    EPtr<IFileName> name(CreateFileName());
    name->SetPath(TStr(target.c_str()));
    fx.ens.SetClean(0);
    EXPECT_THROW(files.SaveEnsemble(*name), TError);
    EXPECT_EQ(LastErrorText(),
              "Cannot write file " + (c.named ? dir + "/" + c.named : target) + c.message);
    EXPECT_EQ(fx.ens.IsClean(), 0);
    std::error_code e;
    EXPECT_FALSE(std::filesystem::is_regular_file(dir + "/Backup of song.ens", e)) << "nothing was moved aside";
    // What stood there stays: a folder, a pipe, a loop, or the old file.
    const std::filesystem::file_status there = std::filesystem::symlink_status(target, e);
    if (std::filesystem::is_directory(there)) {
      EXPECT_TRUE(std::filesystem::is_directory(target)) << "the folder stays";
    } else if (std::filesystem::is_symlink(there)) {
      EXPECT_TRUE(std::filesystem::is_symlink(target)) << "the link stays";
      if (std::string(c.what) == "a link to a pipe") {
        EXPECT_TRUE(std::filesystem::is_fifo(dir + "/pipe"));
      }
    } else if (std::filesystem::exists(there)) {
      EXPECT_EQ(testkit::ReadAll(target), "old");
    }
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
  }
  KSModul::SetCreateBackups(0);
}

// A file reached through a link is saved where the link leads and keeps
// its backup there; a long name keeps its backup under a name the folder
// holds, so the work is saved with backups on as with them off.
TEST_F(FileTest, ASaveThroughALinkOrUnderALongNameKeepsItsBackupBesideTheFile) {
  testkit::ScriptedHost host;
  // 250 bytes, as long as names go on most disks once "Backup of " is in
  // front; the "é"s make the cut fall inside a character.
  std::string longStem = "Live ";
  while (longStem.size() < 246) longStem += "\xC3\xA9";
  struct Case {
    const char* what;
    std::string file; // below the folder
    std::string link; // below the folder, or none
  };
  const Case cases[] = {
      {"through a link into another folder", "projects/x.ens", "songs/current.ens"},
      {"a long name", longStem + ".ens", ""},
      {"a long name through a link", "projects/" + longStem + ".ens", "songs/current.ens"},
  };
  KSModul::SetCreateBackups(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = testkit::TempDir("savelink");
    const std::string file = dir + "/" + c.file;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::string path = file;
    if (!c.link.empty()) {
      path = dir + "/" + c.link;
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
      std::filesystem::create_symlink(std::filesystem::relative(file, std::filesystem::path(path).parent_path()), path);
    }
    EPtr<IFileName> name(CreateFileName());
    name->SetPath(TStr(path.c_str()));
    ASSERT_EQ(Open(MinimalEnsemble(false)), 1);
    ASSERT_NO_THROW(files.SaveEnsemble(*name)) << LastErrorText();
    const std::string first = testkit::ReadAll(file);
    ASSERT_EQ(Open(WiredEnsemble()), 1);
    const std::string model = Dump(Top());
    ASSERT_NO_THROW(files.SaveEnsemble(*name)) << LastErrorText();
    EXPECT_EQ(fx.ens.IsClean(), 1);
    // The work is in the file, the old one in its backup beside it.
    ASSERT_EQ(files.OpenEnsemble(*name), 1);
    EXPECT_EQ(Dump(Top()), model);
    std::vector<std::string> beside;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(file).parent_path()))
      if (e.path() != std::filesystem::path(file)) beside.push_back(e.path().filename().string());
    ASSERT_EQ(beside.size(), 1u) << "the backup, and nothing else";
    const std::string own = std::filesystem::path(file).filename().string();
    EXPECT_EQ(beside[0].rfind("Backup of " + own.substr(0, 4), 0), 0u) << beside[0];
    EXPECT_LE(beside[0].size(), 255u);
    EXPECT_EQ(beside[0].substr(beside[0].size() - 4), ".ens");
    EXPECT_EQ(testkit::ReadAll(std::filesystem::path(file).parent_path().string() + "/" + beside[0]), first);
    if (!c.link.empty()) {
      EXPECT_TRUE(std::filesystem::is_symlink(path)) << "the link stays";
      for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()))
        EXPECT_EQ(e.path(), std::filesystem::path(path)) << "nothing beside the link";
    }
    // Without backups the backup goes, from beside the file.
    KSModul::SetCreateBackups(0);
    files.SaveEnsemble(*name);
    KSModul::SetCreateBackups(1);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(file).parent_path() / beside[0]));
    EXPECT_TRUE(std::filesystem::is_regular_file(file));
  }
  KSModul::SetCreateBackups(0);
}

// ---------------------------------------------------------------------------
// Refused files

TEST_F(FileTest, FilesThatBreakALimitAreRefusedWhole) {
  testkit::ScriptedHost host;
  struct Case {
    const char* what;
    std::function<void(TBytes&)> body; // the top's children
    int children;
  };
  auto child = [](TBytes& b, int in, int out, int children, int cat = 0, int term = 0) {
    Mod m;
    m.cat = cat;
    m.type = cat == 0 ? 88 : 1;
    m.in = in;
    m.out = out;
    m.children = children;
    m.term = term;
    Common(b, m);
    b.End();
  };
  const Case cases[] = {
      {"21 in-ports", [&](TBytes& b) { child(b, 21, 0, 0); }, 1},
      {"21 out-ports", [&](TBytes& b) { child(b, 0, 21, 0); }, 1},
      {"101 children", [&](TBytes& b) { child(b, 0, 0, 101); }, 1},
      {"21 wires",
       [&](TBytes& b) {
         child(b, 1, 0, 0);
         b.Frame("KInPort").I32(0).I32(0).U32(21);
         for (int i = 0; i < 21; ++i) b.I32(0).I32(0);
         b.U32(6).End();
       },
       1},
      {"wire from a child that is not there",
       [&](TBytes& b) {
         child(b, 1, 0, 0);
         InPort(b, 0, 0, {{3, 0}});
       },
       1},
      {"wire from an out-port that is not there",
       [&](TBytes& b) {
         child(b, 0, 1, 0);
         OutPort(b, 0, 0);
         child(b, 1, 0, 0);
         InPort(b, 0, 0, {{0, 1}});
       },
       2},
      {"negative source child",
       [&](TBytes& b) {
         child(b, 1, 0, 0);
         InPort(b, 0, 0, {{-1, 0}});
       },
       1},
      {"terminal number 20", [&](TBytes& b) { child(b, 0, 0, 0, kCatInTerminal, 20); }, 1},
      {"category without records",
       [&](TBytes& b) {
         Mod m;
         m.cat = 2;
         Common(b, m);
         b.End();
       },
       1},
      {"count byte in a module record",
       [&](TBytes& b) { b.Frame("KSModul").Version(150, 1); },
       1},
      {"a second ensemble record", [&](TBytes& b) { EnsembleRecord(b); }, 1},
      {"a port frame of another name",
       [&](TBytes& b) {
         child(b, 1, 0, 0);
         b.Frame("KOutPort");
       },
       1},
  };
  for (const Case& c : cases) {
    TBytes b;
    b.Signature();
    EnsembleRecord(b);
    TopRecord(b, c.children);
    c.body(b);
    b.Repeat(64, 0); // whatever follows is never reached
    host.QueueAnswer(0);
    ASSERT_EQ(Open(b.data), 0) << c.what;
    ASSERT_FALSE(host.Boxes().empty());
    EXPECT_EQ(host.Boxes().back().text, "Not a valid Volteon file.") << c.what;
    EXPECT_EQ(host.Boxes().back().caption, "Error while reading ensemble file fixture.ens:") << c.what;
    EXPECT_EQ(Top()->GetChildCount(), 0) << c.what;
    EXPECT_NE(Top()->GetOwnInstr(), nullptr) << c.what;
    EXPECT_EQ(fx.ens.GetSampleRate(), 33075) << c.what;
  }
}

TEST_F(FileTest, SnapshotCountsAboveTheTablesAreReadAndDropped) {
  TBytes b;
  b.Signature();
  EnsembleRecord(b);
  std::vector<Snap> snaps(130, Snap{"", 0});
  snaps[129] = {"far", 0x40000000u};
  snaps[127] = {"last", 0x40000000u};
  TopRecord(b, 0, snaps);
  ASSERT_EQ(Open(b.data), 1);
  EXPECT_STREQ(Top()->GetOwnInstr()->GetSnapName(127).CStr(), "last");
}

TEST_F(FileTest, ASoloStoredByAnOlderFileSilencesNothing) {
  TBytes b;
  b.Signature();
  EnsembleRecord(b);
  TopRecord(b, 1);
  Mod saw = TypeMod(0, 88);
  saw.flags |= 1u << 29;
  Common(b, saw);
  b.End();
  TypePorts(b, saw);
  ASSERT_EQ(Open(b.data), 1);
  EXPECT_FALSE(Top()->GetChild(0)->IsSolo());
  const std::vector<uint8_t> w = Write();
  ASSERT_EQ(Open(w), 1);
  EXPECT_FALSE(Top()->GetChild(0)->IsSolo());
}

// Every fixture cut at every length ends in a message, with the ensemble
// left as an empty top instrument.
TEST_F(FileTest, EveryCutOfEveryFixtureEndsInAMessage) {
  testkit::ScriptedHost host;
  for (const Fixture& f : Ensembles()) {
    const std::vector<uint8_t> whole = f.make();
    for (size_t n = 0; n < whole.size(); ++n) {
      const std::vector<uint8_t> cut(whole.begin(), whole.begin() + ptrdiff_t(n));
      const size_t boxes = host.Boxes().size();
      host.QueueAnswer(0);
      ASSERT_EQ(Open(cut), 0) << f.name << " at " << n;
      ASSERT_EQ(host.Boxes().size(), boxes + 1) << f.name << " at " << n;
      ASSERT_EQ(Top()->GetChildCount(), 0) << f.name << " at " << n;
      ASSERT_NE(Top()->GetOwnInstr(), nullptr) << f.name << " at " << n;
    }
  }
}

// ---------------------------------------------------------------------------
// Undo

class UndoTest : public FileTest {
protected:
  UndoTest() {
    OpenSettings(TStr("Quorvex 2.0"));
    undo().SetUndoEnabled(1);
    undo().SetUndoMax(20);
    undo().SetMenuTextSink([this](const TStr& u, const TStr& r) {
      undoText = u.CStr();
      redoText = r.CStr();
    });
  }
  KUndo& undo() { return files.GetUndo(); }
  KSModul* Insert() {
    undo().AddUndoStep(UndoKind::kInsertModule);
    return Top()->InsertModule(kTypeSawtooth, kPlaceNext);
  }
  bool SnapshotExists(int n) { return undo().SnapshotName(n)->Exists() != 0; }
  // The newest snapshot's number as the run's folder notes it, or -1.
  int32_t Noted() {
    std::string note;
    if (!platform::ReadWholeFile(undo().RunFolder().Std() + "/UndoNo", note) || note.empty()) return -1;
    return std::stoi(note);
  }

  std::string undoText, redoText;
};

// A module command records the step its handler prepared once it acts.
TEST_F(UndoTest, AModuleCommandRecordsThePendingStep) {
  testkit::ScriptedHost host;
  KSModul* tape = Top()->InsertModule(kTypeTapedeck1, kPlaceNext);
  ASSERT_NE(tape, nullptr);
  const int32_t before = undo().GetStepCount();
  undo().SetPendingUndo(UndoKind::kInsertModule, tape, 0);
  for (int i = 0; i < 4; ++i) host.QueueAnswer(0);
  tape->ReloadAudio();
  EXPECT_EQ(undo().GetStepCount(), before + 1);
  undo().ClearPendingUndo();
}

TEST_F(UndoTest, MenuTextsNameTheSteps) {
  EXPECT_EQ(undoText, "&Undo\tCtrl+Z");
  EXPECT_EQ(redoText, "&Redo\tCtrl+Y");
  Insert();
  EXPECT_EQ(undoText, "&Undo Insert Module\tCtrl+Z");
  undo().Undo();
  EXPECT_EQ(undoText, "&Undo\tCtrl+Z");
  EXPECT_EQ(redoText, "&Redo Insert Module\tCtrl+Y");
  // A change of a kind that is not recorded only marks the ensemble modified.
  files.MarkClean();
  undo().AddUndoStep(UndoKind::kChangeControls);
  undo().AddUndoStep(UndoKind::kMoveModules);
  EXPECT_EQ(undo().GetStepCount(), 0);
  EXPECT_EQ(fx.ens.IsClean(), 0);
  undo().SetUndoEnabled(0);
  undo().AddUndoStep(UndoKind::kInsertModule);
  EXPECT_EQ(undo().GetStepCount(), 0);
  EXPECT_EQ(undoText, "&Undo\tCtrl+Z");
}

TEST_F(UndoTest, UndoAndRedoRestoreTheTree) {
  testkit::ScriptedHost host;
  Insert();
  Insert();
  ASSERT_EQ(Top()->GetChildCount(), 2);
  const int32_t serial = Top()->GetChild(1)->GetSerialNo();
  undo().Undo();
  EXPECT_EQ(Top()->GetChildCount(), 1);
  undo().Undo();
  EXPECT_EQ(Top()->GetChildCount(), 0);
  undo().Undo(); // nothing left: a beep
  EXPECT_EQ(host.Beeps(), 1);
  undo().Redo();
  EXPECT_EQ(Top()->GetChildCount(), 1);
  undo().Redo();
  ASSERT_EQ(Top()->GetChildCount(), 2);
  // Snapshots keep the modules' serial numbers.
  EXPECT_EQ(Top()->GetChild(1)->GetSerialNo(), serial);
  undo().Redo();
  EXPECT_EQ(host.Beeps(), 2);
}

TEST_F(UndoTest, ANewChangeAfterUndoDeletesTheRedoFile) {
  testkit::ScriptedHost host;
  Insert();
  Insert();
  undo().Undo();
  EXPECT_TRUE(undo().SnapshotName(-1)->Exists());
  Insert();
  EXPECT_FALSE(undo().SnapshotName(-1)->Exists());
  EXPECT_EQ(undo().GetStepCount(), 2);
  EXPECT_FALSE(undo().CanRedo());
}

TEST_F(UndoTest, TheRingOfThreeKeepsTwoStepsOverTen) {
  testkit::ScriptedHost host;
  undo().SetUndoMax(3);
  for (int i = 0; i < 10; ++i) Insert();
  EXPECT_EQ(undo().GetStepCount(), 2);
  const int32_t newest = undo().GetStepSnapshot(0);
  EXPECT_EQ(Noted(), newest);
  EXPECT_TRUE(SnapshotExists(newest));
  EXPECT_TRUE(SnapshotExists(undo().GetStepSnapshot(1)));
  EXPECT_NE(newest, undo().GetStepSnapshot(1));
  undo().Undo();
  EXPECT_EQ(Top()->GetChildCount(), 9);
  undo().Undo();
  EXPECT_EQ(Top()->GetChildCount(), 8);
  EXPECT_FALSE(undo().CanUndo());
  undo().DeleteSnapshotFiles();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(SnapshotExists(i));
}

TEST_F(UndoTest, AFullDiskLeavesTheStepsAndTheEnsembleAsTheyWere) {
  testkit::ScriptedHost host;
  Insert();
  Insert();
  const std::string two = Dump(Top());
  // Undo cannot write the redo snapshot: nothing changes, and a later Redo
  // has nothing half-written to open.
  platform::SetFaultPlan({-1, 0, 0});
  EXPECT_THROW(undo().Undo(), TError);
  platform::ClearFaultPlan();
  EXPECT_EQ(LastError()->Expand().Std().rfind("Not enough space to write file", 0), 0u);
  EXPECT_EQ(Dump(Top()), two);
  EXPECT_EQ(undo().GetStepCount(), 2);
  EXPECT_TRUE(undo().CanUndo());
  EXPECT_FALSE(undo().CanRedo());
  EXPECT_FALSE(SnapshotExists(-1));
  EXPECT_EQ(testkit::CountSaveTemps(tmp), 0);
  // A new step that cannot write its snapshot is not recorded; the change
  // goes ahead, and the user is told why.
  const int32_t newest = undo().GetStepSnapshot(0);
  platform::SetFaultPlan({-1, 3, 0});
  host.QueueAnswer(0);
  EXPECT_NO_THROW(undo().AddUndoStep(UndoKind::kInsertModule));
  platform::ClearFaultPlan();
  ASSERT_EQ(host.Boxes().size(), 1u);
  EXPECT_EQ(host.Boxes().back().text.rfind("Not enough space to write file", 0), 0u) << host.Boxes().back().text;
  EXPECT_EQ(undo().GetStepCount(), 2);
  EXPECT_EQ(undo().GetStepSnapshot(0), newest);
  EXPECT_EQ(Noted(), newest);
  // Once the disk has room, undo and redo work through the same steps.
  undo().Undo();
  EXPECT_EQ(Top()->GetChildCount(), 1);
  undo().Redo();
  EXPECT_EQ(Top()->GetChildCount(), 2);
}

// A snapshot that cannot be written never stops the change: it goes ahead
// without a step of its own, the steps before it stand where their
// snapshots are still there, and the user is told why once, until a
// snapshot is written again; from then on the steps are recorded as before.
// A run folder that vanished gives up the steps whose snapshots went with it,
// and undo starts over in a new folder.
TEST_F(UndoTest, ASnapshotThatCannotBeWrittenLetsTheChangeGoAheadWithoutAStep) {
  struct Case {
    const char* what;
    std::function<void()> breakIt, mendIt;
    int32_t stepsAfter;   // the steps once the change is made
    bool recordsAgain;    // the change after it has a step at once
    std::string toldFirst; // the message begins so
  };
  const std::string away = tmp + ".away";
  const Case cases[] = {
      {"a full disk", [this] { platform::SetRefusingFolder(tmp, ENOSPC); },
       [] { platform::SetRefusingFolder("", 0); }, 1, false, "Not enough space to write file\n" + tmp},
      {"a write-protected disk", [this] { platform::SetRefusingFolder(tmp, EROFS); },
       [] { platform::SetRefusingFolder("", 0); }, 1, false, "Cannot write file " + tmp},
      {"a missing folder", [this, away] { std::filesystem::rename(tmp, away); },
       [this, away] { std::filesystem::rename(away, tmp); }, 0, false,
       "Cannot make a folder for the undo files in " + tmp + "."},
      {"the run's folder removed",
       [this] { std::filesystem::remove_all(undo().RunFolder().Std()); }, [] {}, 1, true,
       "The undo files in " + tmp + " were removed while the program ran: the changes made before can no longer "
                                    "be undone."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::ScriptedHost host;
    files.MarkClean();
    Insert();
    ASSERT_EQ(undo().GetStepCount(), 1);
    const int32_t children = Top()->GetChildCount();
    c.breakIt();
    host.QueueAnswer(0);
    ASSERT_NE(Insert(), nullptr) << "the change goes ahead";
    EXPECT_EQ(Top()->GetChildCount(), children + 1);
    EXPECT_EQ(undo().GetStepCount(), c.stepsAfter);
    ASSERT_EQ(host.Boxes().size(), 1u);
    EXPECT_EQ(host.Boxes().back().text.rfind(c.toldFirst, 0), 0u) << host.Boxes().back().text;
    EXPECT_EQ(fx.ens.IsClean(), 0);
    // The next change is not told again.
    Insert();
    EXPECT_EQ(host.Boxes().size(), 1u);
    EXPECT_EQ(undo().GetStepCount(), c.stepsAfter + (c.recordsAgain ? 1 : 0));
    // Once the snapshots can be written, the next change is a step that undo
    // takes back.
    c.mendIt();
    const int32_t steps = undo().GetStepCount();
    Insert();
    EXPECT_EQ(undo().GetStepCount(), steps + 1);
    EXPECT_EQ(undoText, "&Undo Insert Module\tCtrl+Z");
    EXPECT_EQ(Noted(), undo().GetStepSnapshot(0));
    const int32_t all = Top()->GetChildCount();
    EXPECT_TRUE(undo().Undo());
    EXPECT_EQ(Top()->GetChildCount(), all - 1);
    EXPECT_EQ(host.Boxes().size(), 1u);
    while (Top()->GetChildCount() > 0) Top()->DeleteChild(Top()->GetChild(0));
  }
}

// Undo or Redo after the run's folder vanished: the steps whose snapshots
// went with it are given up, the user learns why, and nothing changes.
TEST_F(UndoTest, UndoAfterTheRunFolderVanishedGivesUpItsSteps) {
  for (const bool redo : {false, true}) {
    SCOPED_TRACE(redo ? "Redo" : "Undo");
    testkit::ScriptedHost host;
    files.MarkClean();
    Insert();
    Insert();
    if (redo) {
      ASSERT_TRUE(undo().Undo());
    }
    const std::string before = Dump(Top());
    std::filesystem::remove_all(undo().RunFolder().Std());
    host.QueueAnswer(0);
    EXPECT_FALSE(redo ? undo().Redo() : undo().Undo());
    EXPECT_EQ(Dump(Top()), before);
    EXPECT_EQ(undo().GetStepCount(), 0);
    EXPECT_EQ(undoText, "&Undo\tCtrl+Z");
    EXPECT_EQ(redoText, "&Redo\tCtrl+Y");
    ASSERT_EQ(host.Boxes().size(), 1u);
    EXPECT_EQ(host.Boxes().back().text.rfind("The undo files in ", 0), 0u) << host.Boxes().back().text;
    // Undo starts over in a folder of its own.
    Insert();
    EXPECT_EQ(undo().GetStepCount(), 1);
    EXPECT_NE(undo().RunFolder().Std(), std::string());
    EXPECT_TRUE(SnapshotExists(undo().GetStepSnapshot(0)));
    while (Top()->GetChildCount() > 0) Top()->DeleteChild(Top()->GetChild(0));
  }
}

// A temporary folder chosen anew takes the undo files along: every step
// with its snapshot and its redo file, and what a crash restore reads. Undo
// and Redo go on as before, and the old run folder goes once the new one
// holds them all. The same folder written otherwise, or reached through a
// link to it or to the folder above it, changes nothing, then or at a tick
// later. A new folder that does not take every file (a full or a
// write-protected disk, or one that fills up in the middle of the move)
// keeps none of them and leaves the files in use where they are: the user
// is told once, and they move at a tick a second after the folder takes
// files again. A run that ends normally before then leaves neither folder
// behind.
TEST_F(UndoTest, ANewTemporaryFolderTakesTheUndoStepsAlong) {
  testkit::ScriptedHost host;
  int64_t now = 0;
  undo().SetClock([&now] { return now; });
  // The files of a run folder by name, but for its lock.
  auto held = [](const std::string& folder) {
    std::vector<std::string> names;
    std::error_code gone; // a folder that is not there holds nothing
    for (const auto& e : std::filesystem::directory_iterator(folder, gone))
      if (e.path().filename() != platform::kOwnedFolderLock) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  // The modules, as a read of the file brings them back.
  auto modules = [this] {
    std::string dump;
    for (int32_t i = 0; i < Top()->GetChildCount(); ++i) dump += Dump(Top()->GetChild(i), 1);
    return dump;
  };
  Insert();
  now += 5'000'000'000;
  ASSERT_TRUE(undo().WriteStateIfDue());
  const std::string first = undo().RunFolder().Std();
  const std::vector<std::string> firstFiles = held(first);
  const std::string links = testkit::TempDir("modfile-temp-links");
  std::filesystem::create_directory_symlink(tmp, links + "/to-it");
  std::filesystem::create_directory_symlink(std::filesystem::path(tmp).parent_path(), links + "/to-above");
  struct Same {
    const char* what;
    std::string folder;
  };
  const Same sames[] = {
      {"written otherwise", tmp + "/"},
      {"a link to it", links + "/to-it"},
      {"a link to the folder above it, and down", links + "/to-above/" + std::filesystem::path(tmp).filename().string()},
  };
  for (const Same& same : sames) {
    SCOPED_TRACE(std::string("the same folder ") + same.what);
    undo().SetFolder(TStr(same.folder.c_str()));
    now += 5'000'000'000;
    undo().WriteStateIfDue();
    EXPECT_EQ(undo().GetFolder(), TrimmedFolder(TStr(same.folder.c_str()))) << "the folder as given";
    EXPECT_EQ(undo().GetStepCount(), 1);
    EXPECT_EQ(undo().RunFolder().Std(), first) << "nothing moved";
    EXPECT_EQ(held(first), firstFiles) << "nothing removed";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp), std::filesystem::directory_iterator()), 1)
        << "no other folder made";
    EXPECT_TRUE(host.Boxes().empty());
  }
  struct Row {
    const char* what;
    int refused; // the errno the new folder's disk refuses files with; 0: it takes them
    int64_t takesFirst = 0; // the files it takes before it refuses
  };
  // The files put in place in the new folder by the move: a note naming
  // the old folder, then each file of it.
  const Row rows[] = {{"another folder", 0},
                      {"a full disk", ENOSPC},
                      {"a write-protected disk", EROFS},
                      {"a disk that fills up in the middle of the move", ENOSPC, 3}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const size_t told = host.Boxes().size();
    files.MarkClean();
    const int32_t before = Top()->GetChildCount();
    Insert();
    Insert();
    Insert();
    const std::string inserted = modules();
    ASSERT_TRUE(undo().Undo()); // a step to redo, with its redo file
    fx.ens.NoteModified();
    now += 5'000'000'000;
    ASSERT_TRUE(undo().WriteStateIfDue());
    const std::string old = undo().RunFolder().Std(), undone = modules();
    const std::vector<std::string> files = held(old);
    std::vector<std::string> expected{"Ensemble", "UndoNo", KUndo::kStateFile,
                                      "undo" + std::to_string(undo().GetStepRedoSnapshot(0))};
    for (int32_t i = 0; i < 3; ++i) expected.push_back("undo" + std::to_string(undo().GetStepSnapshot(i)));
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(files, expected) << "the state, the notes of the steps and of the file's name (untitled), three "
                                  "snapshots and a redo file";
    const std::string folder = testkit::TempDir("modfile-new-temp");
    if (row.refused) {
      platform::SetRefusingFolder(folder, row.refused, row.takesFirst);
      host.QueueAnswer(0);
    }
    undo().SetFolder(TStr(folder.c_str()));
    if (row.refused) {
      EXPECT_EQ(undo().RunFolder().Std(), old) << "the files stay in use where they are";
      EXPECT_EQ(held(old), files);
      EXPECT_TRUE(std::filesystem::is_empty(folder)) << "nothing is left in the new folder";
      ASSERT_EQ(host.Boxes().size(), told + 1);
      const std::string text = host.Boxes().back().text;
      EXPECT_EQ(text.rfind("The undo files could not be moved to the new folder for temporary files:\n", 0), 0u)
          << text;
      EXPECT_NE(text.find("\n" + old + "\n"), std::string::npos) << "naming where they are";
      ASSERT_TRUE(undo().Redo());
      EXPECT_EQ(modules(), inserted);
      ASSERT_TRUE(undo().Undo());
      now += 5'000'000'000;
      undo().WriteStateIfDue();
      EXPECT_EQ(undo().RunFolder().Std(), old);
      EXPECT_EQ(host.Boxes().size(), told + 1) << "told once";
      platform::SetRefusingFolder("", 0);
      now += 5'000'000'000;
      undo().WriteStateIfDue();
    }
    EXPECT_EQ(undo().RunFolder().Std().rfind(folder + "/", 0), 0u) << undo().RunFolder().Std();
    EXPECT_FALSE(std::filesystem::exists(old)) << "the old run folder is removed";
    EXPECT_EQ(held(undo().RunFolder().Std()), files) << "every file came along";
    EXPECT_EQ(undo().GetStepCount(), 3);
    EXPECT_EQ(modules(), undone);
    ASSERT_TRUE(undo().Redo());
    EXPECT_EQ(modules(), inserted);
    ASSERT_TRUE(undo().Undo());
    ASSERT_TRUE(undo().Undo());
    ASSERT_TRUE(undo().Undo());
    EXPECT_EQ(Top()->GetChildCount(), before);
    EXPECT_EQ(host.Boxes().size(), told + (row.refused ? 1 : 0));
  }
  // Ended normally while the new folder takes no file, the run leaves
  // neither folder behind, for no later start to offer.
  const std::string full = testkit::TempDir("modfile-full-temp");
  std::string old;
  {
    KUndo other(files);
    other.SetFolder(TStr(tmp.c_str()));
    other.SetUndoEnabled(1);
    other.AddUndoStep(UndoKind::kInsertModule);
    old = other.RunFolder().Std();
    ASSERT_TRUE(std::filesystem::is_directory(old));
    platform::SetRefusingFolder(full, ENOSPC);
    host.QueueAnswer(0);
    other.SetFolder(TStr(full.c_str()));
    EXPECT_EQ(other.RunFolder().Std(), old);
  }
  platform::SetRefusingFolder("", 0);
  EXPECT_FALSE(std::filesystem::exists(old)) << "a normal end removes the folder in use";
  EXPECT_TRUE(std::filesystem::is_empty(full));
}

// A snapshot that cannot be read, for Undo and for Redo: gone from the
// folder, cut short, or not an ensemble at all. Its error is shown under
// the reader's caption, and the tree, the steps, the cursor and the clean
// flag stay as they were; once the snapshot is back the command works.
TEST_F(UndoTest, AnUnreadableSnapshotLeavesTheEnsembleAndTheStepsAsTheyWere) {
  struct Damage {
    const char* what;
    std::function<void(const std::string&)> apply;
    const char* message; // how the shown error starts
  };
  const Damage damages[] = {
      {"gone", [](const std::string& path) { std::filesystem::remove(path); }, "Cannot open file "},
      {"cut short", [](const std::string& path) { std::filesystem::resize_file(path, 40); }, ""},
      {"not an ensemble", [](const std::string& path) { std::ofstream(path, std::ios::binary) << "RIFF....WAVE"; },
       "Not a valid Volteon file."},
  };
  struct Command {
    const char* what;
    bool redo;
  };
  for (const Command command : {Command{"undo", false}, Command{"redo", true}})
    for (const Damage& damage : damages) {
      SCOPED_TRACE(std::string(command.what) + ", snapshot " + damage.what);
      testkit::ScriptedHost host;
      files.MarkClean();
      Insert();
      Insert();
      Insert();
      if (command.redo) undo().Undo();
      const std::string tree = Dump(Top());
      const int32_t clean = fx.ens.IsClean();
      const std::string texts = undoText + "|" + redoText;
      const int32_t steps = undo().GetStepCount();
      const int32_t number = command.redo ? undo().GetStepRedoSnapshot(0) : undo().GetStepSnapshot(0);
      const std::string path = undo().SnapshotName(number)->GetPath().CStr();
      const std::string kept = tmp + "/kept";
      std::filesystem::copy_file(path, kept, std::filesystem::copy_options::overwrite_existing);
      damage.apply(path);
      host.QueueAnswer(0);
      EXPECT_FALSE(command.redo ? undo().Redo() : undo().Undo());
      ASSERT_EQ(host.Boxes().size(), 1u);
      EXPECT_EQ(host.Boxes()[0].caption, "Error while reading ensemble file " + path + ":");
      EXPECT_EQ(host.Boxes()[0].text.rfind(damage.message, 0), 0u) << host.Boxes()[0].text;
      EXPECT_EQ(Dump(Top()), tree);
      EXPECT_EQ(fx.ens.IsClean(), clean);
      EXPECT_EQ(undoText + "|" + redoText, texts);
      EXPECT_EQ(undo().GetStepCount(), steps);
      EXPECT_FALSE(fx.ens.IsUndoBusy());
      // With the snapshot back, the same command takes the step.
      std::filesystem::copy_file(kept, path, std::filesystem::copy_options::overwrite_existing);
      EXPECT_TRUE(command.redo ? undo().Redo() : undo().Undo());
      EXPECT_EQ(Top()->GetChildCount(), command.redo ? 3 : 2);
      EXPECT_EQ(host.Boxes().size(), 1u);
      while (Top()->GetChildCount() > 0) Top()->DeleteChild(Top()->GetChild(0));
    }
}

// The run's folder cannot take the newest step's number while its snapshot
// was written: the step stands, and the user learns that a crash restore
// would bring back an older ensemble; once, until the number is written.
TEST_F(UndoTest, AStepWhoseNumberCannotBeNotedTellsTheRestoreIsOlder) {
  testkit::ScriptedHost host;
  Insert();
  const int32_t noted = Noted();
  ASSERT_EQ(noted, undo().GetStepSnapshot(0));
  // A folder in the place of the note refuses every write (also for root);
  // the snapshots beside it are written.
  const std::string note = undo().RunFolder().Std() + "/UndoNo";
  std::filesystem::rename(note, note + ".aside");
  std::filesystem::create_directory(note);
  host.QueueAnswer(0);
  Insert();
  Insert(); // told once only
  std::filesystem::remove(note);
  std::filesystem::rename(note + ".aside", note);
  EXPECT_EQ(undo().GetStepCount(), 3) << "the steps stand";
  ASSERT_EQ(host.Boxes().size(), 1u);
  EXPECT_EQ(host.Boxes().back().text,
            "The undo folder could not be written: the newest undo step is not noted there.\n"
            "Should the program not terminate correctly, the ensemble restored at the next start will be older "
            "than your latest changes.");
  EXPECT_EQ(Noted(), noted);
  // With the note writable again the next number is noted.
  Insert();
  EXPECT_EQ(Noted(), undo().GetStepSnapshot(0));
  EXPECT_EQ(host.Boxes().size(), 1u);
}

TEST_F(UndoTest, KilledSnapshotWritesLeaveWholeSnapshots) {
  testkit::ScriptedHost host;
  Insert();
  Insert();
  const std::vector<uint8_t> other = MinimalEnsemble(false);
  auto putBytes = [&](const std::string& path) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(other.data()), std::streamsize(other.size()));
  };
  struct Case {
    const char* what;
    int32_t snapshot; // the file the step writes
    std::function<void()> step;
  };
  const int32_t next = undo().GetStepSnapshot(0) + 1;
  const Case cases[] = {
      {"the undo snapshot of a new step", next, [&] { undo().AddUndoStep(UndoKind::kInsertModule); }},
      {"the redo snapshot of an undo", -1, [&] { undo().Undo(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::SaveUnderTest s;
    s.target = undo().SnapshotName(c.snapshot)->GetPath().Std();
    s.putOld = [&] { putBytes(s.target); };
    s.save = c.step;
    testkit::CheckKilledSaves(s, 30);
  }
}

TEST_F(UndoTest, ANormalEndLeavesNothingToRestore) {
  testkit::ScriptedHost host;
  std::string run;
  {
    KUndo other(files);
    other.SetFolder(TStr(tmp.c_str()));
    other.SetUndoEnabled(1);
    other.SetUndoMax(5);
    other.AddUndoStep(UndoKind::kInsertModule);
    run = other.RunFolder().Std();
    ASSERT_TRUE(std::filesystem::is_directory(run));
    EXPECT_FALSE(undo().FindLeftover()) << "a running program's snapshots are never offered";
  }
  EXPECT_FALSE(std::filesystem::exists(run)) << "a normal end removes the run's folder";
  EXPECT_FALSE(undo().FindLeftover());
}

// Runs that ended without closing (child processes that end as a kill
// ends them: no destructor runs) and a copy that runs on, all in one
// temporary folder; none of the runs had a file open, so each holds work of
// its own. The next start offers the newest snapshot of the run that wrote
// last and takes over that run's folder, also when the folder of an ended
// run carries the process id of a program that runs; a run that left
// nothing to restore leaves nothing behind. The older run is left for the
// next start, which offers it; each start's normal end removes what it
// offered. A run that ends after a start looked is offered by a later one.
// The running copy's files are never offered, read or removed.
TEST_F(UndoTest, EachEndedRunIsOfferedOnceTheLatestFirstAndARunningCopyNever) {
  testkit::ScriptedHost host;
  KUndo running(files);
  running.SetFolder(TStr(tmp.c_str()));
  running.SetUndoEnabled(1);
  running.AddUndoStep(UndoKind::kInsertModule);
  const std::string runningSnapshot = running.SnapshotName(running.GetStepSnapshot(0))->GetPath().CStr();
  const std::string runningBytes = testkit::ReadAll(runningSnapshot);
  // A run that inserts modules, one undo step before each, and ends; the
  // folder it leaves, or empty.
  const std::string report = tmp + "/crashed-run";
  auto crashedRun = [&](int inserts) {
    const int status = testkit::InChild([&]() -> int {
      KUndo run(files);
      run.SetFolder(TStr(tmp.c_str()));
      run.SetUndoEnabled(1);
      if (inserts == 0) run.SnapshotName(0); // its folder made, nothing written yet
      for (int i = 0; i < inserts; ++i) {
        run.AddUndoStep(UndoKind::kInsertModule);
        Top()->InsertModule(kTypeSawtooth, kPlaceNext);
      }
      std::ofstream(report) << run.RunFolder().Std() << std::flush;
      std::_Exit(0); // as a kill ends it: nothing is cleaned up
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return testkit::ReadAll(report);
  };
  const std::string older = crashedRun(2);
  const std::string empty = crashedRun(0);
  const std::string latest = crashedRun(3);
  ASSERT_FALSE(older.empty() || empty.empty() || latest.empty());
  for (const std::string& folder : {older, empty, latest}) ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
  // The older run's process id is taken by a program that runs (this test's).
  const std::string olderName = std::filesystem::path(older).filename().string();
  const std::string renamed =
      tmp + "/Quorvex-undo-" + std::to_string(long(::getpid())) + olderName.substr(olderName.rfind('-'));
  std::filesystem::rename(older, renamed);

  auto start = std::make_unique<KUndo>(files);
  start->SetFolder(TStr(tmp.c_str()));
  ASSERT_TRUE(start->FindLeftover());
  const std::string offered = start->GetLeftoverSnapshot().CStr();
  EXPECT_EQ(std::filesystem::path(offered).parent_path().string(), latest);
  EPtr<IFileName> name(CreateFileName());
  name->SetPath(TStr(offered.c_str()));
  fx.ens.SetUndoBusy(true); // a snapshot is read as a restore reads it
  ASSERT_EQ(files.OpenEnsemble(*name), 1);
  fx.ens.SetUndoBusy(false);
  EXPECT_EQ(Top()->GetChildCount(), 2) << "the newest snapshot: before the run's third insert";
  EXPECT_FALSE(std::filesystem::exists(empty)) << "nothing to restore: removed";
  EXPECT_TRUE(std::filesystem::exists(renamed)) << "the older run's work is left for another start";

  // A second start while the first runs is offered the older run, and
  // never the one the first took over.
  {
    KUndo second(files);
    second.SetFolder(TStr(tmp.c_str()));
    ASSERT_TRUE(second.FindLeftover()) << "the older run's work is offered in its turn";
    EXPECT_EQ(std::filesystem::path(second.GetLeftoverSnapshot().CStr()).parent_path().string(), renamed);
    EXPECT_TRUE(std::filesystem::exists(latest));
  }
  EXPECT_FALSE(std::filesystem::exists(renamed)) << "the second start ended normally: what it offered goes";
  // A run that ends after the first start looked is a newer crash: it is
  // not the first's.
  const std::string newer = crashedRun(1);
  ASSERT_FALSE(newer.empty());
  start.reset();
  EXPECT_FALSE(std::filesystem::exists(latest)) << "the first start ended normally: what it offered goes";
  ASSERT_TRUE(std::filesystem::is_directory(newer)) << "the newer crash stays";
  {
    KUndo next(files);
    next.SetFolder(TStr(tmp.c_str()));
    ASSERT_TRUE(next.FindLeftover()) << "the newer crash is offered";
    EXPECT_EQ(std::filesystem::path(next.GetLeftoverSnapshot().CStr()).parent_path().string(), newer);
  }
  {
    KUndo after(files);
    after.SetFolder(TStr(tmp.c_str()));
    EXPECT_FALSE(after.FindLeftover()) << "offered once";
  }
  EXPECT_EQ(testkit::ReadAll(runningSnapshot), runningBytes) << "the running copy's snapshot is untouched";
  EXPECT_TRUE(std::filesystem::is_directory(running.RunFolder().Std()));
  EXPECT_EQ(running.GetStepCount(), 1);
}

// A settings folder of the test's own while it lives: the note of the
// temporary folders that copies keep their undo folders in, which lies
// beside the settings file, then names this test's folders alone.
namespace {
class TOwnSettingsFolder {
public:
  TOwnSettingsFolder() : before_(std::getenv("QUORVEX_SETTINGS_DIR")) {
    setenv("QUORVEX_SETTINGS_DIR", testkit::TempDir("own-settings").c_str(), 1);
    OpenSettings(TStr("Quorvex 2.0"));
  }
  ~TOwnSettingsFolder() {
    setenv("QUORVEX_SETTINGS_DIR", before_.c_str(), 1);
    OpenSettings(TStr("Quorvex 2.0"));
  }

private:
  std::string before_;
};
} // namespace

// Copies with a chosen temporary folder; one of them chooses another, and a
// copy that goes on in the first one ends without closing (a child process
// ended as a kill ends it). The folder a start uses is the one set then:
// another chosen one, or the system's. The copy noted where it worked, so
// the start offers its work from there all the same; never a copy's that
// runs; and a folder that is not there at the start (a disk not mounted)
// stays noted, for a start once it is back. The start that offered the work
// ends normally: the run's folder goes, and the note no longer names the
// folder. When the note cannot be written, the copy says so once, naming
// the folder its work stays in, and only a start that uses that folder finds
// it.
TEST_F(UndoTest, AnEndedRunIsOfferedFromTheFolderItWorkedInWhateverFolderIsSetSince) {
  namespace fs = std::filesystem;
  TOwnSettingsFolder own;
  testkit::ScriptedHost host;
  const std::string system = TrimmedFolder(SystemTempFolder()).Std(), note = tempnote::Path();
  ASSERT_FALSE(note.empty());
  struct Row {
    const char* what;
    bool sinceSystem; // the start's folder is the system's; else another chosen one
    bool runs;        // the copy still runs at the start
    bool unmounted;   // the copy's folder is not there at the first start
    bool unwritable;  // a folder stands where the note goes
    bool moved;       // the copy worked in another folder first, and its work moved along when it chose this one
  };
  const Row rows[] = {
      {"another folder set since", false, false, false, false, false},
      {"the system's folder set since", true, false, false, false, false},
      {"the copy still runs", false, true, false, false, false},
      {"its folder's disk not mounted at the first start", false, false, true, false, false},
      {"the note cannot be written", false, false, false, true, false},
      {"the copy's work moved into the folder it chose", false, false, false, false, true},
  };
  const std::string report = tmp + "/ended-run";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string chosen = testkit::TempDir("modfile-chosen");
    const std::string since = row.sinceSystem ? system : testkit::TempDir("modfile-since");
    const std::string before = row.moved ? testkit::TempDir("modfile-before") : chosen;
    if (row.unwritable) fs::create_directories(note);
    // The copy records a step, inserts, and keeps its state as its timer
    // does; one whose work moves then chooses its folder.
    auto work = [&](KUndo& run, int64_t& now) {
      run.SetFolder(TStr(before.c_str()));
      run.SetUndoEnabled(1);
      run.SetClock([&now] { return now; });
      run.AddUndoStep(UndoKind::kInsertModule);
      Top()->InsertModule(kTypeSawtooth, kPlaceNext);
      run.NoteChange();
      now += 5'000'000'000;
      const bool kept = run.WriteStateIfDue();
      run.SetFolder(TStr(chosen.c_str()));
      return kept;
    };
    std::unique_ptr<KUndo> running;
    std::string folder, told;
    int64_t now = 0;
    if (row.runs) {
      running = std::make_unique<KUndo>(files);
      ASSERT_TRUE(work(*running, now));
      folder = running->RunFolder().Std();
    } else {
      const int status = testkit::InChild([&]() -> int {
        KUndo run(files);
        int64_t childNow = 0;
        if (row.unwritable) host.QueueAnswer(0);
        if (!work(run, childNow)) return 100;
        std::string boxes;
        for (const auto& box : host.Boxes()) boxes += box.text + "|";
        std::ofstream(report) << run.RunFolder().Std() << "\n" << boxes << std::flush;
        std::_Exit(0);
      });
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      const std::string written = testkit::ReadAll(report);
      folder = written.substr(0, written.find('\n'));
      told = written.substr(written.find('\n') + 1);
    }
    ASSERT_EQ(fs::path(folder).parent_path().string(), chosen);
    if (row.unwritable) {
      EXPECT_EQ(told.rfind("Volteon keeps its undo files in " + chosen +
                               ", but could not note that folder for the start after a crash:\n",
                           0),
                0u)
          << told;
      EXPECT_NE(told.find("\nShould Volteon not end normally, a later start finds the unsaved work only while that "
                          "folder is the folder for temporary files in the Preferences. The work stays in\n" +
                          folder + "|"),
                std::string::npos)
          << "told once, naming where the work stays: " << told;
      EXPECT_EQ(std::count(told.begin(), told.end(), '|'), 1) << told;
    } else {
      EXPECT_EQ(told, "") << "nothing to tell";
      const std::vector<std::string> noted =
          row.moved ? std::vector<std::string>{before, chosen} : std::vector<std::string>{chosen};
      EXPECT_EQ(tempnote::Folders(), noted);
    }
    if (row.unmounted) fs::rename(chosen, chosen + ".unmounted");
    {
      KUndo start(files);
      start.SetFolder(TStr(since.c_str()));
      const bool offered = start.FindLeftover();
      EXPECT_EQ(offered, !row.runs && !row.unmounted && !row.unwritable);
      if (offered) {
        EXPECT_EQ(fs::path(start.GetLeftoverSnapshot().Std()).parent_path().string(), folder);
      }
    }
    if (row.runs) {
      EXPECT_TRUE(fs::is_directory(folder)) << "a running copy's folder is never touched";
      running.reset();
    }
    if (row.unmounted) {
      EXPECT_EQ(tempnote::Folders(), std::vector<std::string>{chosen}) << "a folder not there stays noted";
      fs::rename(chosen + ".unmounted", chosen);
      KUndo start(files);
      start.SetFolder(TStr(since.c_str()));
      ASSERT_TRUE(start.FindLeftover()) << "offered once the folder is back";
      EXPECT_EQ(fs::path(start.GetLeftoverSnapshot().Std()).parent_path().string(), folder);
    }
    if (row.unwritable) {
      EXPECT_TRUE(fs::is_directory(folder)) << "the work stays where the copy said";
      fs::remove(note);
      KUndo start(files);
      start.SetFolder(TStr(chosen.c_str()));
      ASSERT_TRUE(start.FindLeftover()) << "found by a start that uses that folder";
    }
    EXPECT_FALSE(fs::exists(folder)) << "the normal end removes what it took over, or its own";
    EXPECT_EQ(tempnote::Folders(), std::vector<std::string>{}) << "no folder that holds no work stays noted";
  }
}

// Copies that note their folders at the same moment, each under its own
// name: every folder is in the note afterwards, and the note reads whole.
// It never names more than its bound: at the bound a folder that cannot be
// looked into gives way, the earliest noted first, and one that holds work
// never does; with every folder holding work, the new one is refused, and
// the copy learns why. A folder whose undo folders are gone is dropped at
// the next change.
TEST(TempNote, CopiesNotingAtOnceLoseNoFolderAndTheNoteStaysWithinItsBound) {
  namespace fs = std::filesystem;
  TOwnSettingsFolder own;
  constexpr char kPrefix[] = "Quorvex-undo-";
  constexpr size_t kCopies = 4, kEach = tempnote::kMostFolders / kCopies;
  // A temporary folder that holds a copy's undo folder.
  auto withWork = [&] {
    const std::string folder = testkit::TempDir("noted");
    fs::create_directories(folder + "/" + kPrefix + "1-a");
    return folder;
  };
  std::vector<std::vector<std::string>> folders(kCopies);
  for (auto& each : folders)
    for (size_t i = 0; i < kEach; ++i) each.push_back(withWork());
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> copies;
  for (size_t c = 0; c < kCopies; ++c) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(go[1]);
      char byte = 0;
      if (::read(go[0], &byte, 1) != 0) std::_Exit(3); // every copy is let go at once
      for (const std::string& folder : folders[c])
        if (!tempnote::Add(folder, kPrefix).IsEmpty()) std::_Exit(4);
      std::_Exit(0);
    }
    copies.push_back(pid);
  }
  ::close(go[0]);
  ::close(go[1]);
  for (pid_t pid : copies) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  std::vector<std::string> all;
  for (const auto& each : folders) all.insert(all.end(), each.begin(), each.end());
  std::vector<std::string> noted = tempnote::Folders();
  std::sort(noted.begin(), noted.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(noted, all) << "no copy's folder lost";

  // At the bound, every folder holding work.
  const std::string another = withWork();
  const TStr refused = tempnote::Add(another, kPrefix);
  EXPECT_EQ(refused.Std(), tempnote::Path() + " already names " + std::to_string(tempnote::kMostFolders) +
                               " folders that may hold unsaved work.");
  EXPECT_EQ(tempnote::Folders().size(), tempnote::kMostFolders);
  // Two that cannot be looked into (disks not mounted): the one noted
  // earlier gives way.
  noted = tempnote::Folders();
  std::vector<std::string> unmounted{folders[1][3], folders[2][5]};
  if (std::find(noted.begin(), noted.end(), unmounted[0]) > std::find(noted.begin(), noted.end(), unmounted[1]))
    std::swap(unmounted[0], unmounted[1]);
  for (const std::string& folder : unmounted) fs::rename(folder, folder + ".unmounted");
  EXPECT_TRUE(tempnote::Add(another, kPrefix).IsEmpty());
  noted = tempnote::Folders();
  EXPECT_EQ(noted.size(), tempnote::kMostFolders);
  EXPECT_EQ(std::count(noted.begin(), noted.end(), unmounted[0]), 0);
  EXPECT_EQ(std::count(noted.begin(), noted.end(), unmounted[1]), 1) << "only as many as the bound needs";
  EXPECT_EQ(noted.back(), another);
  // The work of one folder ends: the next change drops it.
  fs::remove(folders[0][0] + "/" + kPrefix + "1-a");
  tempnote::Tidy(kPrefix);
  noted = tempnote::Folders();
  EXPECT_EQ(std::count(noted.begin(), noted.end(), folders[0][0]), 0);
  EXPECT_EQ(noted.size(), tempnote::kMostFolders - 1);
}

// The state a crash restore offers is written once changes settle: a short
// quiet after a single change, at most once a second while changes go on
// (a fader dragged), and never later than a second after the last change.
// The written state is the ensemble as it stood then. The changes come
// through the ensemble's own paths, and the GUI's timer ticks on a clock of
// the test's.
TEST_F(UndoTest, TheStateIsWrittenOnceChangesSettleAndAtMostOnceASecond) {
  testkit::ScriptedHost host;
  int64_t now = 0;
  undo().SetClock([&now] { return now; });
  auto at = [](int ms) { return int64_t(ms) * 1'000'000; };
  KSModul* fader = Top()->InsertModule(kTypeFader, kPlaceNext);
  ASSERT_NE(fader, nullptr);
  now = at(-5000);
  fx.ens.RunIdle(); // what the set-up changed
  struct Row {
    const char* what;
    std::vector<int> changes; // ms
    bool drag;                // each change a step of one fader drag, else an Insert
  };
  auto every = [](int step, int until) {
    std::vector<int> v;
    for (int t = 0; t <= until; t += step) v.push_back(t);
    return v;
  };
  const Row rows[] = {
      {"one insert", {0}, false},
      {"a burst of inserts", {0, 30, 60, 90}, false},
      {"a fader dragged for three seconds, a step every 40 ms", every(40, 3000), true},
      {"a fader dragged slowly, a step every 150 ms", every(150, 3000), true},
  };
  int offset = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<int> writes;
    size_t next = 0;
    const int last = row.changes.back();
    int32_t step = fader->GetControlStep();
    for (int t = 0; t <= last + 2000; t += 50) { // the GUI's timer ticks
      while (next < row.changes.size() && row.changes[next] <= t) {
        now = at(offset + row.changes[next++]);
        if (row.drag) {
          // As the fader's view moves it: the merged step, then the value.
          undo().AddUndoStepMerged(UndoKind::kChangeControls, fader, step);
          fader->SetControlStep(step = (step + 1) % 128);
        } else {
          ASSERT_NE(Top()->InsertModule(kTypeConstant, kPlaceNext, true), nullptr);
        }
      }
      now = at(offset + t);
      const bool pending = undo().IsStatePending();
      fx.ens.RunIdle();
      if (pending && !undo().IsStatePending()) {
        writes.push_back(t);
        // What was written is the ensemble at that moment.
        ASSERT_EQ(testkit::ReadAll(undo().RunFolder().Std() + "/state"), [&] {
          fx.ens.SetUndoBusy(true); // written as a snapshot is
          std::vector<uint8_t> b = Write();
          fx.ens.SetUndoBusy(false);
          return std::string(b.begin(), b.end());
        }()) << t;
      }
    }
    if (row.drag) undo().ClearPendingUndo(); // the button let go
    ASSERT_FALSE(writes.empty());
    EXPECT_FALSE(undo().IsStatePending());
    EXPECT_LE(writes.back() - last, 1000) << "about a second at most after the last change";
    EXPECT_GE(writes.back(), last) << "the last change is in the last write";
    for (size_t i = 1; i < writes.size(); ++i) EXPECT_GE(writes[i] - writes[i - 1], 1000) << "never more than once a second";
    if (row.changes.size() == 1) {
      EXPECT_LE(writes.front(), 250) << "a single change settles at once";
    }
    if (row.drag) {
      // While the steps go on, a write comes about once a second (a second
      // and one tick of the timer at most), from the first step on: a user
      // killed in the middle of a long sweep loses at most its last second.
      constexpr int kOneSecondAndATick = 1000 + 50;
      int since = row.changes.front();
      for (int w : writes) {
        EXPECT_LE(w - since, kOneSecondAndATick) << (since == row.changes.front() ? "the first step at " : "a write at ")
                                                 << since << ", the next write at " << w;
        if (w >= last) break;
        since = w;
      }
      EXPECT_GE(writes.size(), size_t(last / 1000)) << "about one write a second during the drag";
    }
    EXPECT_LE(writes.size(), size_t(last / 1000 + 2));
    offset += last + 5000;
  }
  // Undo off: nothing is noted or written.
  undo().SetUndoEnabled(0);
  now = at(offset);
  ASSERT_NE(Top()->InsertModule(kTypeConstant, kPlaceNext, true), nullptr);
  EXPECT_FALSE(undo().IsStatePending());
  now = at(offset + 5000);
  EXPECT_FALSE(undo().WriteStateIfDue());
  EXPECT_TRUE(host.Boxes().empty());
}

// A state that cannot be written (a full disk) is tried again a second
// later without another change, and the user is told once: a restore now
// would be older than the latest changes.
TEST_F(UndoTest, AStateThatCannotBeWrittenIsTriedAgainASecondLater) {
  testkit::ScriptedHost host;
  int64_t now = 0;
  undo().SetClock([&now] { return now; });
  ASSERT_NE(Top()->InsertModule(kTypeConstant, kPlaceNext, true), nullptr);
  const std::string run = undo().RunFolder().Std();
  ASSERT_FALSE(run.empty());
  now = 2'000'000'000;
  fx.ens.RunIdle();
  ASSERT_FALSE(undo().IsStatePending());
  ASSERT_NE(Top()->InsertModule(kTypeConstant, kPlaceNext, true), nullptr);
  platform::SetRefusingFolder(run, ENOSPC);
  host.QueueAnswer(0); // the user reads the message and presses OK
  for (int ms = 0; ms <= 900; ms += 50) {
    now = 4'000'000'000 + int64_t(ms) * 1'000'000;
    fx.ens.RunIdle();
  }
  platform::SetRefusingFolder("", 0);
  ASSERT_EQ(host.Boxes().size(), 1u);
  EXPECT_EQ(host.Boxes()[0].text, "The undo folder could not be written: the newest undo step is not noted there.\n"
                                  "Should the program not terminate correctly, the ensemble restored at the next "
                                  "start will be older than your latest changes.");
  EXPECT_TRUE(undo().IsStatePending()) << "the change is still to be kept";
  // The disk has room again: the next try, a second after the failed one,
  // writes the ensemble as it stands, with nothing changed since.
  std::vector<int> written;
  for (int ms = 1000; ms <= 2500; ms += 50) {
    now = 4'000'000'000 + int64_t(ms) * 1'000'000;
    fx.ens.RunIdle();
    if (!undo().IsStatePending()) {
      written.push_back(ms);
      break;
    }
  }
  ASSERT_EQ(written.size(), 1u) << "tried again";
  EXPECT_LE(written[0], 1300);
  fx.ens.SetUndoBusy(true);
  const std::vector<uint8_t> held = Write();
  fx.ens.SetUndoBusy(false);
  EXPECT_EQ(testkit::ReadAll(run + "/state"), std::string(held.begin(), held.end()));
  EXPECT_EQ(host.Boxes().size(), 1u) << "told once";
}

namespace {
// Waits, without sleeping, until a file written now would carry a later
// time than `path`: the file system's clock is coarser than the steps of a
// test.
void PastModifiedTime(const std::string& path, const std::string& probe) {
  const int64_t then = platform::ModifiedTime(path);
  for (;;) {
    std::ofstream(probe) << "x";
    if (platform::ModifiedTime(probe) > then) break;
  }
  std::filesystem::remove(probe);
}
} // namespace

// What the next start offers after a kill holds every change the user would
// have been asked to save, whatever kind it was: an undo step, the steps of
// a drag, a property set. The killed run makes its changes through the
// ensemble's own paths, its timer on the test's clock. A state being
// written when the kill comes leaves the one written before, whole; a clean
// ensemble leaves nothing to offer; an undo snapshot written after the last
// state is offered instead of it.
TEST_F(UndoTest, AKilledRunOffersTheEnsembleAsItStoodAtItsLastWrite) {
  testkit::ScriptedHost host;
  KSModul* fader = Top()->InsertModule(kTypeFader, kPlaceNext);
  ASSERT_NE(fader, nullptr);
  fx.ens.MarkClean(); // as after Save or Open
  const int32_t saved = fader->GetControlStep();
  const std::string label = fader->GetLabel().Std();
  ASSERT_TRUE(undo().RunFolder().IsEmpty()) << "the killed runs make their own folders";
  int64_t now = 0;
  undo().SetClock([&now] { return now; });
  // The GUI's timer over a span of the test's clock.
  auto ticks = [&](int ms) {
    for (int t = 0; t < ms; t += 50) {
      now += 50'000'000;
      fx.ens.RunIdle();
    }
  };
  // Another temporary folder set after the change, which takes the files
  // whole, or in the middle of whose move the run is killed, or once the
  // files are in place there, before the old folder has gone.
  enum class Move { kNone, kWhole, kKilled, kKilledInPlace };
  struct Row {
    const char* what;
    std::function<void()> change; // as the editor makes it
    int32_t children;             // what the restore brings back
    int32_t step;                 // the fader's step it brings back
    const char* label;
    bool snapshotOffered;         // an undo snapshot is newer than the state
    Move move = Move::kNone;
    std::vector<std::string> reads = {}; // the files the restore reads, in order; empty: not looked at
  };
  const Row rows[] = {
      {"an insert, a step of its own", [&] { Top()->InsertModule(kTypeSawtooth, kPlaceNext, true); }, 2, saved,
       label.c_str(), false},
      {"a fader dragged by twenty steps over three seconds", [&] {
         for (int i = 1; i <= 20; ++i) {
           undo().AddUndoStepMerged(UndoKind::kChangeControls, fader, fader->GetControlStep());
           fader->SetControlStep(saved + i);
           ticks(150);
         }
         undo().ClearPendingUndo();
       }, 1, saved + 20, label.c_str(), false},
      {"an insert written, then a property set", [&] {
         Top()->InsertModule(kTypeSawtooth, kPlaceNext, true);
         ticks(2000);
         ASSERT_FALSE(undo().IsStatePending());
         undo().SetPendingUndo(UndoKind::kChangeProperties, fader, 0); // the dialog opens
         undo().CommitPendingUndo();                                   // OK applies
         fader->SetLabel(TStr("Set"));
         undo().ClearPendingUndo();
       }, 2, saved, "Set", false},
      {"a control moved and written, moved again, then an insert killed before its state", [&] {
         undo().AddUndoStepMerged(UndoKind::kChangeControls, fader, saved);
         fader->SetControlStep(saved + 1);
         undo().ClearPendingUndo();
         ticks(2000);
         const std::string state = undo().RunFolder().Std() + "/state";
         undo().AddUndoStepMerged(UndoKind::kChangeControls, fader, saved + 1);
         fader->SetControlStep(saved + 2);
         undo().ClearPendingUndo();
         PastModifiedTime(state, tmp + "/probe");
         // Its snapshot holds the ensemble before the insert: the second move.
         Top()->InsertModule(kTypeSawtooth, kPlaceNext, true);
       }, 1, saved + 2, label.c_str(), true},
      {"three inserts written, then the files moved to another temporary folder", [&] {
         for (int i = 0; i < 3; ++i) Top()->InsertModule(kTypeSawtooth, kPlaceNext, true);
         ticks(2000);
       }, 4, saved, label.c_str(), false, Move::kWhole, {"state", "undo3", "undo2", "undo1"}},
      {"three inserts written, then killed in the middle of moving the files to another temporary folder", [&] {
         for (int i = 0; i < 3; ++i) Top()->InsertModule(kTypeSawtooth, kPlaceNext, true);
         ticks(2000);
       }, 4, saved, label.c_str(), false, Move::kKilled, {"state", "undo3", "undo2", "undo1"}},
      {"three inserts written and a fourth not yet, then killed once the files are in the new folder, while it "
       "writes the fourth there",
       [&] {
         for (int i = 0; i < 3; ++i) Top()->InsertModule(kTypeSawtooth, kPlaceNext, true);
         ticks(2000);
         Top()->InsertModule(kTypeSawtooth, kPlaceNext, true);
       }, 4, saved, label.c_str(), true, Move::kKilledInPlace},
  };
  const std::string report = tmp + "/crashed-run";
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string folder = tmp + "/row" + std::to_string(n++);
    std::filesystem::create_directories(folder);
    const bool failedBefore = HasFailure();
    // The next start looks in the folder the run was set to last.
    const std::string lookIn = row.move == Move::kNone ? folder : folder + "/moved";
    std::filesystem::create_directories(lookIn);
    const int status = testkit::InChild([&]() -> int {
      undo().SetFolder(TStr(folder.c_str()));
      row.change();
      if (row.move == Move::kKilled) {
        std::ofstream(report) << undo().RunFolder().Std() << std::flush;
        // The note of where the files come from goes first, then one file;
        // the next one is never put there.
        platform::SetKillingFolder(lookIn, 2);
      }
      if (row.move == Move::kKilledInPlace) {
        const std::string old = undo().RunFolder().Std();
        std::ofstream(report) << old << std::flush;
        // The note, then every file of the old folder; the first file the
        // run writes in the new folder once it is in place is never put there.
        int64_t files = 0;
        for (const auto& e : std::filesystem::directory_iterator(old)) files += e.path().filename() != "lock";
        platform::SetKillingFolder(lookIn, 1 + files);
      }
      if (row.move != Move::kNone) undo().SetFolder(TStr(lookIn.c_str()));
      if (HasFailure() && !failedBefore) return 3;
      if (row.move == Move::kKilled || row.move == Move::kKilledInPlace) return 4;
      if (!row.snapshotOffered) {
        ticks(2000);
        if (undo().IsStatePending()) return 2;
      }
      std::ofstream(report) << undo().RunFolder().Std() << std::flush;
      return 0; // ended as a kill ends it
    });
    if (row.move == Move::kKilled || row.move == Move::kKilledInPlace) {
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    } else {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    std::string run = testkit::ReadAll(report);
    // Killed once the files were in place: the work is the new folder's,
    // the old one a copy of it.
    std::string old;
    if (row.move == Move::kKilledInPlace) {
      old = run;
      run.clear();
      for (const auto& e : std::filesystem::directory_iterator(lookIn))
        if (e.path().filename().string().rfind("Quorvex-undo-", 0) == 0) run = e.path().string();
    }
    ASSERT_EQ(std::filesystem::path(run).parent_path().string(), row.move == Move::kKilled ? folder : lookIn);
    auto start = std::make_unique<KUndo>(files);
    start->SetFolder(TStr(lookIn.c_str()));
    ASSERT_TRUE(start->FindLeftover());
    if (!old.empty()) {
      // Offered as work of its own later, it would bring back what this
      // start offers, or an older state of it.
      EXPECT_FALSE(std::filesystem::exists(old)) << "the folder the files came from goes as the start looks";
    }
    if (!row.reads.empty()) {
      std::vector<std::string> reads;
      for (const TKeptFile& kept : start->GetLeftoverFiles())
        reads.push_back(std::filesystem::path(kept.path.Std()).filename().string());
      EXPECT_EQ(reads, row.reads) << "in the order the run wrote them";
    }
    if (row.snapshotOffered) {
      EXPECT_EQ(start->GetLeftoverSnapshot().Std().rfind(run + "/undo", 0), 0u) << start->GetLeftoverSnapshot().Std();
    } else {
      EXPECT_EQ(start->GetLeftoverSnapshot().Std(), run + "/state");
    }
    EPtr<IFileName> name(CreateFileName());
    name->SetPath(start->GetLeftoverSnapshot());
    fx.ens.SetUndoBusy(true);
    ASSERT_EQ(files.OpenEnsemble(*name), 1);
    fx.ens.SetUndoBusy(false);
    EXPECT_EQ(Top()->GetChildCount(), row.children);
    fader = Top()->GetChild(0);
    EXPECT_EQ(fader->GetControlStep(), row.step);
    EXPECT_EQ(fader->GetLabel().Std(), row.label);
    // Back to the file as the user saved it, for the next row.
    fader->SetLabel(TStr(label.c_str()));
    fader->SetControlStep(saved);
    while (Top()->GetChildCount() > 1) Top()->DeleteChild(Top()->GetChild(1));
    fx.ens.MarkClean();
    // The start's normal end removes what it offered, and what a move cut
    // short left in the folder it went to.
    start.reset();
    EXPECT_FALSE(std::filesystem::exists(run));
    EXPECT_TRUE(std::filesystem::is_empty(lookIn));
  }

  // A run that wrote its state and then was saved leaves nothing to offer:
  // not the state, not the snapshot from before the save.
  {
    const std::string folder = tmp + "/saved";
    std::filesystem::create_directories(folder);
    const int status = testkit::InChild([&]() -> int {
      undo().SetFolder(TStr(folder.c_str()));
      Top()->InsertModule(kTypeSawtooth, kPlaceNext, true);
      ticks(2000);
      if (undo().IsStatePending()) return 2;
      files.MarkClean(); // saved
      return 0;
    });
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    KUndo start(files);
    start.SetFolder(TStr(folder.c_str()));
    EXPECT_FALSE(start.FindLeftover()) << "a saved ensemble has nothing to restore";
  }

  // A state write killed at every step of it: the state before stays, whole.
  Top()->InsertModule(kTypeSawtooth, kPlaceNext, true);
  ticks(2000);
  ASSERT_FALSE(undo().IsStatePending());
  const std::string statePath = undo().RunFolder().Std() + "/state";
  const std::string before = testkit::ReadAll(statePath);
  testkit::SaveUnderTest s;
  s.target = statePath;
  s.putOld = [&] { std::ofstream(statePath, std::ios::binary) << before; };
  s.save = [&] {
    undo().AddUndoStepMerged(UndoKind::kChangeControls, fader, fader->GetControlStep());
    fader->SetControlStep(fader->GetControlStep() + 1);
    ticks(2000);
  };
  testkit::CheckKilledSaves(s, 30);
}

TEST_F(UndoTest, UndoingEverythingIsCleanOnlyWithoutUnrecordedChanges) {
  testkit::ScriptedHost host;
  files.MarkClean();
  Insert();
  undo().Undo();
  EXPECT_EQ(fx.ens.IsClean(), 1);
  files.MarkClean();
  // A change that records no step comes first.
  undo().AddUndoStep(UndoKind::kMoveModules);
  Insert();
  undo().Undo();
  EXPECT_EQ(fx.ens.IsClean(), 0);
  // A step the ring let go of can no longer be undone: undoing every step
  // left still leaves its change, which File > Exit asks to save and the
  // crash restore keeps.
  files.MarkClean();
  undo().SetUndoMax(3);
  for (int i = 0; i < 3; ++i) Insert();
  ASSERT_EQ(undo().GetStepCount(), 2);
  while (undo().CanUndo()) undo().Undo();
  EXPECT_EQ(fx.ens.IsClean(), 0);
  EXPECT_TRUE(undo().IsStatePending()) << "kept for a crash restore";
}

// The files hold no instrument's current snapshot: undo and redo give each
// instrument, the top one and one inside it, the number it had when the
// state read was written; a snapshot that cannot be read leaves each on
// the one it has, though the open ensemble is read again from memory.
TEST_F(UndoTest, EveryInstrumentKeepsItsCurrentSnapshotThroughUndoAndRedo) {
  testkit::ScriptedHost host;
  ASSERT_NE(Top()->InsertModule(kTypeInstrument, kPlaceNext), nullptr);
  auto recall = [this](int32_t top, int32_t inner) {
    Top()->GetOwnInstr()->RecallSnap(top, nullptr, false);
    Top()->GetChild(0)->GetOwnInstr()->RecallSnap(inner, nullptr, false);
  };
  auto current = [this] {
    return std::make_pair(Top()->GetOwnInstr()->GetCurrentSnap(), Top()->GetChild(0)->GetOwnInstr()->GetCurrentSnap());
  };
  recall(4, 7);
  Insert();
  recall(9, 2);
  ASSERT_TRUE(undo().Undo());
  EXPECT_EQ(current(), std::make_pair(4, 7)) << "undo";
  recall(5, 5);
  ASSERT_TRUE(undo().Redo());
  EXPECT_EQ(current(), std::make_pair(9, 2)) << "redo";

  recall(11, 12);
  const std::string path = undo().SnapshotName(undo().GetStepSnapshot(0))->GetPath().CStr();
  std::filesystem::resize_file(path, 40);
  host.QueueAnswer(0);
  ASSERT_FALSE(undo().Undo());
  ASSERT_EQ(host.Boxes().size(), 1u);
  EXPECT_EQ(Top()->GetChildCount(), 2) << "the open ensemble stays";
  EXPECT_EQ(current(), std::make_pair(11, 12)) << "an undo that cannot read its snapshot";
}

// Files keep no current snapshot: once one is read, each instrument, the
// top one and one inside it, takes the lowest stored snapshot whose recall
// would change nothing (the steps of its controls and the unison settings),
// and the first slot where none would. A slot never stored, or deleted,
// holds the steps of a new control but is not one to take. An undo step
// gives back the number it kept; an instrument file inserted names its own,
// and the instruments already there keep theirs.
TEST_F(UndoTest, AReadInstrumentTakesTheLowestSnapshotItsControlsHold) {
  testkit::ScriptedHost host;
  // An empty ensemble with an instrument inside; a fader on each panel.
  auto setUp = [this] {
    ASSERT_EQ(Open(MinimalEnsemble(false)), 1);
    ASSERT_NE(Top()->InsertModule(kTypeInstrument, kPlaceNext), nullptr);
    for (KSModul* owner : {Top(), Top()->GetChild(0)}) {
      ASSERT_NE(owner->InsertModule(kTypeFader, kPlaceNext), nullptr);
      owner->GetOwnInstr()->SetVoices(8, -1, -1);
    }
  };
  auto faderOf = [](KSModul* owner) {
    for (int32_t i = 0; i < owner->GetChildCount(); ++i)
      if (owner->GetChild(i)->IsType(kTypeFader)) return owner->GetChild(i);
    return static_cast<KSModul*>(nullptr);
  };
  auto inner = [this] { return Top()->GetChild(0); };
  struct Case {
    const char* name;
    std::function<void(KInstr&, KSModul&)> play; // stores snapshots and plays
    int32_t current;                             // what the read makes current
  };
  const Case cases[] = {
      {"the one snapshot the fader stands at",
       [](KInstr& in, KSModul& f) {
         f.SetControlStep(10);
         in.StoreSnap(0, TStr("Low"));
         f.SetControlStep(100);
         in.StoreSnap(3, TStr("High"));
       },
       3},
      {"the lowest of two that match, the higher one recalled",
       [](KInstr& in, KSModul& f) {
         f.SetControlStep(10);
         in.StoreSnap(1, TStr());
         f.SetControlStep(40);
         in.StoreSnap(2, TStr());
         in.StoreSnap(5, TStr());
         in.RecallSnap(5, nullptr, false);
       },
       2},
      {"the fader moved after the recall: the first slot",
       [](KInstr& in, KSModul& f) {
         f.SetControlStep(10);
         in.StoreSnap(1, TStr());
         f.SetControlStep(100);
         in.StoreSnap(4, TStr());
         f.SetControlStep(77);
       },
       KSModul::kStartSnap},
      {"the unison voices count",
       [](KInstr& in, KSModul& f) {
         f.SetControlStep(60);
         in.SetVoices(-1, 1, 1);
         in.StoreSnap(1, TStr());
         in.SetVoices(-1, 3, 2);
         in.StoreSnap(4, TStr());
       },
       4},
      {"all 64 voices in unison, a count the file keeps in six bits",
       [](KInstr& in, KSModul& f) {
         f.SetControlStep(60);
         in.StoreSnap(1, TStr());
         in.SetVoices(64, 64, 64);
         in.StoreSnap(3, TStr());
       },
       3},
      {"the unison spread counts",
       [](KInstr& in, KSModul& f) {
         f.SetControlStep(60);
         in.StoreSnap(1, TStr());
         in.SetUnisonSpread(0.2f);
         in.StoreSnap(6, TStr());
       },
       6},
      {"slots never stored or deleted are not taken",
       [](KInstr& in, KSModul& f) {
         f.SetControlStep(0); // the step every table holds where nothing was stored
         in.StoreSnap(2, TStr());
         in.DeleteSnap(2);
         in.StoreSnap(7, TStr());
       },
       7},
      {"nothing stored: the first slot", [](KInstr&, KSModul& f) { f.SetControlStep(30); }, KSModul::kStartSnap},
  };
  for (const Case& c : cases)
    for (bool nested : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (nested ? ", the inner instrument" : ", the top instrument"));
      ASSERT_NO_FATAL_FAILURE(setUp());
      KSModul* played = nested ? inner() : Top();
      KSModul* other = nested ? Top() : inner();
      c.play(*played->GetOwnInstr(), *faderOf(played));
      // The other instrument plays a snapshot of its own meanwhile.
      faderOf(other)->SetControlStep(5);
      other->GetOwnInstr()->StoreSnap(9, TStr());
      ASSERT_EQ(Open(Write()), 1);
      EXPECT_EQ((nested ? inner() : Top())->GetOwnInstr()->GetCurrentSnap(), c.current);
      EXPECT_EQ((nested ? Top() : inner())->GetOwnInstr()->GetCurrentSnap(), 9) << "the other instrument";
    }

  // Two snapshots alike, the higher one recalled: an undo step gives back
  // the one that played, a read of the same state the lower one.
  ASSERT_NO_FATAL_FAILURE(setUp());
  KInstr* in = inner()->GetOwnInstr();
  faderOf(inner())->SetControlStep(40);
  in->StoreSnap(2, TStr());
  in->StoreSnap(5, TStr());
  in->RecallSnap(5, nullptr, false);
  Insert();
  ASSERT_TRUE(undo().Undo());
  EXPECT_EQ(inner()->GetOwnInstr()->GetCurrentSnap(), 5) << "undo";
  ASSERT_TRUE(undo().Redo());
  EXPECT_EQ(inner()->GetOwnInstr()->GetCurrentSnap(), 5) << "redo";
  ASSERT_EQ(Open(Write()), 1);
  EXPECT_EQ(inner()->GetOwnInstr()->GetCurrentSnap(), 2) << "a read";

  // The inner instrument saved as a file and inserted: it names the
  // snapshot its fader holds; the top instrument keeps the one it recalled,
  // which its controls do not hold.
  EPtr<IFileName> ism(CreateFileName());
  ism->SetPath(TStr((tmp + "/inner.ism").c_str()));
  KModulFile::SaveModuleFile(*ism, *inner(), files);
  Top()->GetOwnInstr()->RecallSnap(11, nullptr, false);
  KSModul* inserted = Top()->InsertModuleFile(*ism, kPlaceNext);
  ASSERT_NE(inserted, nullptr);
  EXPECT_EQ(inserted->GetOwnInstr()->GetCurrentSnap(), 2) << "the inserted instrument";
  EXPECT_EQ(Top()->GetOwnInstr()->GetCurrentSnap(), 11) << "the instrument it went into";
  EXPECT_TRUE(host.Boxes().empty());
}

TEST_F(UndoTest, TheRateChangeSurvivesAnUndo) {
  testkit::ScriptedHost host;
  fx.ens.SetRateFactor(0.5f);
  undo().AddUndoStep(UndoKind::kChangeSampleRate);
  fx.ens.SetRateFactor(1.0f);
  undo().Undo();
  EXPECT_FLOAT_EQ(fx.ens.GetRateFactor(), 0.5f);
}

} // namespace

// ---------------------------------------------------------------------------
// Load-time repairs

namespace {

// An Audio Out record of version v with n in-ports; in-port 1 is "Lvl".
void AudioOut(TBytes& b, int v, int n, const std::vector<std::vector<std::pair<int, int>>>& wires) {
  Mod m;
  m.v = v;
  m.cat = 0;
  m.type = 114;
  m.in = n;
  m.flags = 0x0E;
  m.name = false;
  Common(b, m);
  b.End();
  for (int i = 0; i < n; ++i)
    InPort(b, 0, -1, i < int(wires.size()) ? wires[size_t(i)] : std::vector<std::pair<int, int>>{}, 0x04, v,
           i == 1 ? "Lvl" : "Ch");
}

// An ensemble of version v: a fader (range lo..hi) and an Audio Out of n
// in-ports whose level and channel inputs the fader feeds.
std::vector<uint8_t> WithAudioOut(int v, int n, float lo, float hi) {
  TBytes b;
  b.Signature();
  b.Frame("KEnsemble").Version(uint32_t(v)).Str("Ensemble").U32(44100).End();
  Mod top;
  top.v = v;
  top.name = true;
  top.cat = 9;
  top.children = 2;
  top.flags = 0x0C;
  Common(b, top);
  b.U32(492).U32(297).I32(0).I32(0).U32(462).U32(331).I32(0).I32(0);
  b.Str("Old");
  b.U32(110);
  b.U32(1).U32(0).U32(127).U32(64).U32(66).U32(1).U32(0).U32(0);
  if (v >= 144) b.F32(0.0f);
  if (v >= 145) b.F32(0.05f);
  b.U32(0).U32(0); // channel, snapshot count
  b.End();
  Mod f = TypeMod(1, 1);
  f.v = v;
  Common(b, f);
  b.U32(1).F32(lo).F32(hi).U32(7).U32(0).U32(0).U32(0).U32(0).U32(64).Pnt(0, 0).U32(0).F64(0.0);
  b.End();
  for (int i = 0; i < f.out; ++i) OutPort(b, (*Def(1, 1)->outPorts)[i].kind, 0, 0x06, v);
  std::vector<std::vector<std::pair<int, int>>> wires(static_cast<size_t>(n));
  for (int i = 1; i < n; i += 2) wires[size_t(i)] = {{0, 0}};
  AudioOut(b, v, n, wires);
  return b.data;
}

} // namespace

class RepairTest : public FileTest {
protected:
  // What the application does after a read, before the repair: an Audio In
  // and an Audio Out of its own where the read left the ensemble none.
  void AddAudioModules() {
    if (!fx.ens.GetAudioInModule()) fx.ens.SetAudioInModule(Top()->InsertModule(kTypeAudioIn, kPlaceAudioIn));
    if (!fx.ens.GetAudioOutModule()) fx.ens.SetAudioOutModule(Top()->InsertModule(kTypeAudioOut, kPlaceAudioOut));
  }
  int CountType(TModuleType type) {
    int n = 0;
    for (int i = 0; i < Top()->GetChildCount(); ++i) n += Top()->GetChild(i)->IsType(type) ? 1 : 0;
    return n;
  }
};

TEST_F(RepairTest, AWiderAudioOutHandsItsWiresToAFreshOne) {
  testkit::ScriptedHost host;
  ASSERT_EQ(Open(WithAudioOut(150, 10, 0.0f, 1.0f)), 1);
  AddAudioModules();
  host.QueueAnswer(0);
  EXPECT_EQ(KModulFile::RepairLoadedStructure(*Top(), true), 2);
  ASSERT_EQ(host.Boxes().size(), 1u);
  EXPECT_EQ(host.Boxes()[0].text, "The Audio In/Out in the loaded ensemble has more\ninputs/outputs than the active "
                                  "Audio In/Out.\nImpossible wires have been deleted.");
  EXPECT_EQ(CountType(kTypeAudioOut), 1);
  KSModul* out = fx.ens.GetAudioOutModule();
  ASSERT_NE(out, nullptr);
  KSModul* fader = Top()->GetChild(0);
  // In-ports 1 and 3 were wired and exist on the fresh one; 5, 7 and 9 do not.
  ASSERT_EQ(out->GetInPortCount(), 4);
  EXPECT_EQ(out->GetInPort(1)->GetSource(0), fader->GetOutPort(0));
  EXPECT_EQ(out->GetInPort(3)->GetSource(0), fader->GetOutPort(0));
  EXPECT_EQ(fader->GetOutPort(0)->GetDestinationCount(), 2);
}

TEST_F(RepairTest, AMatchingAudioOutTakesThePlaceOfTheEnsemblesOwn) {
  testkit::ScriptedHost host;
  ASSERT_EQ(Open(WithAudioOut(150, 4, 0.0f, 1.0f)), 1);
  KSModul* loaded = Top()->GetChild(1);
  AddAudioModules();
  fx.ens.SetClean(0);
  EXPECT_EQ(KModulFile::RepairLoadedStructure(*Top(), true), 0);
  EXPECT_EQ(fx.ens.GetAudioOutModule(), loaded);
  EXPECT_EQ(CountType(kTypeAudioOut), 1);
  EXPECT_EQ(fx.ens.IsClean(), 1);
  EXPECT_TRUE(host.Boxes().empty());
}

TEST_F(RepairTest, AudioModulesInsideAMacroAreDeleted) {
  testkit::ScriptedHost host;
  TBytes b;
  b.Signature();
  EnsembleRecord(b);
  TopRecord(b, 1);
  Mod macro = TypeMod(4, 0);
  macro.children = 1;
  Common(b, macro);
  Window200(b);
  b.U32(100);
  b.End();
  AudioOut(b, 200, 4, {});
  ASSERT_EQ(Open(b.data), 1);
  AddAudioModules();
  host.QueueAnswer(0);
  EXPECT_EQ(KModulFile::RepairLoadedStructure(*Top(), true) & 1, 1);
  EXPECT_EQ(Top()->GetChild(0)->GetChildCount(), 0);
  EXPECT_EQ(host.Boxes()[0].text,
            "Audio Ins/Outs inside of macros\nor instruments are no longer supported.\nInvalid Audio Outs have been deleted.");
}

TEST_F(RepairTest, OldEnsemblesLowerTheLevelFaderOrWarn) {
  testkit::ScriptedHost host;
  // Version 142 with the fader on the level: its range drops by 12.
  ASSERT_EQ(Open(WithAudioOut(142, 4, -60.0f, 0.0f)), 1);
  EXPECT_EQ(KModulFile::WarnOldEnsemble(*Top()), 1);
  EXPECT_FLOAT_EQ(Top()->GetChild(0)->GetMinimum(), -72.0f);
  EXPECT_FLOAT_EQ(Top()->GetChild(0)->GetMaximum(), -12.0f);
  EXPECT_TRUE(host.Boxes().empty());
  // Version 142 without the fader on the level: the warning.
  ASSERT_EQ(Open(WithAudioOut(142, 1, 0.0f, 1.0f)), 1);
  host.QueueAnswer(0);
  EXPECT_EQ(KModulFile::WarnOldEnsemble(*Top()), 0);
  ASSERT_EQ(host.Boxes().size(), 1u);
  EXPECT_EQ(host.Boxes()[0].text.substr(0, 49), "Warning. You are opening an old ensemble without\n");
  // Version 143 is not old.
  ASSERT_EQ(Open(WithAudioOut(143, 1, 0.0f, 1.0f)), 1);
  EXPECT_EQ(KModulFile::WarnOldEnsemble(*Top()), -1);
  EXPECT_EQ(host.Boxes().size(), 1u);
}

// ---------------------------------------------------------------------------
// Merging a macro file

class ImportTest : public UndoTest {
protected:
  EPtr<IFileName> WriteFixture(const std::vector<uint8_t>& bytes, const char* file) {
    EPtr<IFileName> name(CreateFileName());
    name->SetPath(TStr((tmp + "/" + file).c_str()));
    EPtr<IFile> f(CreateFileObject());
    f->OpenWrite(name.Get());
    f->RawWrite(bytes.data(), uint32_t(bytes.size()));
    f->Close();
    return name;
  }
};

TEST_F(ImportTest, AMacroFileMergesAsOneUndoableStep) {
  testkit::ScriptedHost host;
  KSModul* macro = Top()->InsertModule(kTypeMacro, kPlaceNext);
  ASSERT_NE(macro, nullptr);
  KSModul* own = macro->InsertModule(kTypeSawtooth, kPlaceNext);
  // The next insert point lies 16 beyond the module just inserted.
  const TPnt firstBox = TPnt(own->GetPos().X() + 16, own->GetPos().Y() + 16);
  EPtr<IFileName> name = WriteFixture(MacroFile(), "chorus.mdl");
  ASSERT_EQ(files.ImportModuleFile(*macro, *name), 1);
  EXPECT_EQ(undoText, "&Undo Paste Module(s)\tCtrl+Z");
  ASSERT_EQ(macro->GetChildCount(), 3);
  KSModul* in = macro->GetChild(1);
  KSModul* out = macro->GetChild(2);
  // The wires reach the same sources, counted after the macro's own child.
  ASSERT_EQ(out->GetInPort(0)->GetWireCount(), 1);
  EXPECT_EQ(out->GetInPort(0)->GetSourceChild(0), 1);
  EXPECT_EQ(out->GetInPort(0)->GetSource(0), in->GetOutPort(0));
  // The terminals gave the macro a port each, at the end of its lists.
  ASSERT_EQ(macro->GetInPortCount(), 1);
  ASSERT_EQ(macro->GetOutPortCount(), 1);
  EXPECT_EQ(in->GetTerminalNo(), 0);
  EXPECT_STREQ(macro->GetInPort(0)->GetLabel().CStr(), in->GetLabel().CStr());
  EXPECT_TRUE(in->IsSelected());
  // Placed at the insert point; a second merge lands 16 further.
  EXPECT_EQ(in->GetPos(), firstBox);
  ASSERT_EQ(files.ImportModuleFile(*macro, *name), 1);
  EXPECT_EQ(macro->GetChild(3)->GetPos(), TPnt(firstBox.X() + 16, firstBox.Y() + 16));
  EXPECT_EQ(macro->GetChildCount(), 5);
  undo().Undo();
  ASSERT_EQ(Top()->GetChildCount(), 1);
  EXPECT_EQ(Top()->GetChild(0)->GetChildCount(), 3);
}

TEST_F(ImportTest, MergedBoxesLandAtTheInsertPointWhereverTheFileHadThem) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max(), kMin = std::numeric_limits<int32_t>::min();
  struct Case {
    TPnt in, out;       // the boxes in the file
    TPnt outFromInsert; // where the second box lands, from the insert point
    TPnt outClamped;    // or, when set, where it stops at the farthest place a box may have
  };
  const Case cases[] = {
      {TPnt(10, 10), TPnt(90, 10), TPnt(80, 0), TPnt()},
      {TPnt(2000000000, 2000000000), TPnt(2000000080, 2000000004), TPnt(80, 4), TPnt()},
      {TPnt(kMin + 5, 0), TPnt(kMax, 0), TPnt(), TPnt(KSModul::kPlaceLimit, 0)},
  };
  for (const Case& c : cases) {
    testkit::ScriptedHost host;
    KSModul* macro = Top()->InsertModule(kTypeMacro, kPlaceNext);
    ASSERT_NE(macro, nullptr);
    EPtr<IFileName> name = WriteFixture(MacroFile(c.in, c.out), "far.mdl");
    const TPnt insert = macro->GetNextInsertPos();
    ASSERT_EQ(files.ImportModuleFile(*macro, *name), 1);
    ASSERT_EQ(macro->GetChildCount(), 2);
    EXPECT_EQ(macro->GetChild(0)->GetPos(), insert) << c.in.X();
    const TPnt expected = c.outClamped != TPnt() ? TPnt(c.outClamped.X(), insert.Y() + c.outFromInsert.Y())
                                                 : TPnt(insert.X() + c.outFromInsert.X(), insert.Y() + c.outFromInsert.Y());
    EXPECT_EQ(macro->GetChild(1)->GetPos(), expected) << c.in.X();
    Top()->DeleteChild(macro);
  }
}

TEST_F(ImportTest, AFullMacroOrABrokenFileMergesNothing) {
  testkit::ScriptedHost host;
  KSModul* macro = Top()->InsertModule(kTypeMacro, kPlaceNext);
  for (int i = 0; i < 99; ++i) ASSERT_NE(macro->InsertModule(kTypeSawtooth, kPlaceNext), nullptr);
  EPtr<IFileName> name = WriteFixture(MacroFile(), "chorus.mdl");
  host.QueueAnswer(0);
  EXPECT_EQ(files.ImportModuleFile(*macro, *name), 0);
  EXPECT_EQ(host.Boxes().back().text, "Too many modules. Maximum per Macro: 100.");
  EXPECT_EQ(macro->GetChildCount(), 99);
  // A file cut short: nothing of it stays, the macro keeps its ports.
  KSModul* other = Top()->InsertModule(kTypeMacro, kPlaceNext);
  const std::vector<uint8_t> whole = MacroFile();
  for (size_t n : {size_t(3), size_t(40), whole.size() - 30, whole.size() - 1}) {
    EPtr<IFileName> cut = WriteFixture(std::vector<uint8_t>(whole.begin(), whole.begin() + ptrdiff_t(n)), "cut.mdl");
    host.QueueAnswer(0);
    EXPECT_EQ(files.ImportModuleFile(*other, *cut), 0) << n;
    EXPECT_EQ(other->GetChildCount(), 0) << n;
    EXPECT_EQ(other->GetInPortCount(), 0) << n;
  }
  EXPECT_EQ(host.Boxes()[1].text, "Not a valid Volteon Module file.");
  // A child record that claims huge counts, cut right after it: the counts
  // come from its type (or are bounded for an unknown type), and the
  // half-read child is gone before anything is put into processing.
  for (int type : {165, 80}) { // sinks: always put into processing
    TBytes b;
    b.Signature();
    Mod shell;
    shell.name = true;
    shell.cat = 4;
    shell.children = 1;
    shell.flags = 0x08;
    Common(b, shell);
    Window200(b, 2, 1);
    b.Str("Huge").Str("");
    b.U32(100);
    b.End();
    Mod huge = TypeMod(0, type, 10, 10);
    huge.ev = 0x7FFFFFFF;
    huge.ai = 0x7FFFFFFF;
    huge.sw = 0x7FFFFFFF;
    Common(b, huge);
    b.End();
    EPtr<IFileName> cut = WriteFixture(b.data, "huge.mdl");
    host.QueueAnswer(0);
    EXPECT_EQ(files.ImportModuleFile(*other, *cut), 0) << type;
    EXPECT_EQ(other->GetChildCount(), 0) << type;
  }
}

// Every reader of a file into the ensemble ends its read however it ends:
// read whole, refused, or missing. Nothing is under way after it, and the
// next change is kept for a crash restore at the next tick; a new temporary
// folder chosen then gets the ensemble before the old one goes, also when it
// is chosen in the middle of a read.
TEST_F(ImportTest, EveryReadEndsWithItAndTheNextChangeIsKept) {
  testkit::ScriptedHost host;
  int64_t now = 0;
  undo().SetClock([&now] { return now; });
  const std::vector<uint8_t> macro = MacroFile(), ensemble = MinimalEnsemble(false);
  EPtr<IFileName> whole = WriteFixture(macro, "chorus.mdl");
  EPtr<IFileName> cut = WriteFixture(std::vector<uint8_t>(macro.begin(), macro.begin() + 40), "cut.mdl");
  EPtr<IFileName> bare = WriteFixture(std::vector<uint8_t>(macro.begin(), macro.begin() + 5), "bare.mdl");
  EPtr<IFileName> missing(CreateFileName());
  missing->SetPath(TStr((tmp + "/missing.mdl").c_str()));
  auto stream = [this](std::vector<uint8_t> bytes) {
    TMemInOut s(std::move(bytes));
    return files.OpenEnsembleStream(s, TStr("a.ens"));
  };
  auto temp = [this](IFileName& name) {
    KSModul child(&fx.ens, Top());
    return KModulFile::ReadTempFile(child, name, files);
  };
  struct Row {
    const char* what;
    std::function<int32_t()> read;
    int32_t result;
  };
  const Row rows[] = {
      {"a macro file inserted", [&] { return Top()->InsertModuleFile(*whole, kPlaceNext, true) ? 1 : 0; }, 1},
      {"a macro file cut short, inserted", [&] { return Top()->InsertModuleFile(*cut, kPlaceNext, true) ? 1 : 0; },
       0},
      {"a missing file inserted", [&] { return Top()->InsertModuleFile(*missing, kPlaceNext, true) ? 1 : 0; }, 0},
      {"a macro file merged, as Paste does", [&] { return files.ImportModuleFile(*Top(), *whole); }, 1},
      {"a file with no module record merged", [&] { return files.ImportModuleFile(*Top(), *bare); }, 0},
      {"a file cut short merged", [&] { return files.ImportModuleFile(*Top(), *cut); }, 0},
      {"a temporary file cut short", [&] { return temp(*cut); }, 0},
      {"an ensemble opened", [&] { return stream(ensemble); }, 1},
      {"an ensemble cut short opened", [&] { return stream({ensemble.begin(), ensemble.begin() + 60}); }, 0},
      {"an undo", [&] { return undo().Undo() ? 1 : 0; }, 1},
      {"an undo and a redo", [&] { return undo().Undo() && undo().Redo() ? 1 : 0; }, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.result == 0) host.QueueAnswer(0); // the error's OK
    EXPECT_EQ(row.read(), row.result);
    EXPECT_FALSE(files.IsReadUnderWay());
    EXPECT_EQ(files.GetReadState(), 0) << "no read state outlives its read";
    Insert();
    fx.ens.NoteModified();
    now += 5'000'000'000;
    EXPECT_TRUE(undo().WriteStateIfDue()) << "kept at the next tick";
  }
  ASSERT_EQ(files.ImportModuleFile(*Top(), *whole), 1);
  Insert();
  fx.ens.NoteModified();
  const std::string old = undo().RunFolder().Std();
  const std::string other = testkit::TempDir("modfile-new-temp");
  undo().SetFolder(TStr(other.c_str()));
  EXPECT_FALSE(std::filesystem::exists(old));
  EXPECT_EQ(undo().RunFolder().Std().rfind(other + "/", 0), 0u);
  EXPECT_TRUE(std::filesystem::is_regular_file(undo().RunFolder().Std() + "/" + KUndo::kStateFile))
      << "the work is in the new folder before the old one goes";
  EXPECT_FALSE(undo().IsStatePending());
  // Chosen while a read is under way, the new folder gets the files and
  // the changes not kept yet at the tick after the read; until then the
  // old folder keeps them.
  const std::string previous = undo().RunFolder().Std();
  const std::string third = testkit::TempDir("modfile-third-temp");
  fx.ens.NoteModified();
  {
    TReadScope read(files, 0);
    undo().SetFolder(TStr(third.c_str()));
    EXPECT_EQ(undo().RunFolder().Std(), previous);
    EXPECT_TRUE(std::filesystem::is_regular_file(previous + "/" + KUndo::kStateFile))
        << "the old folder keeps the work while the new one holds none";
  }
  now += 5'000'000'000;
  EXPECT_TRUE(undo().WriteStateIfDue());
  EXPECT_EQ(undo().RunFolder().Std().rfind(third + "/", 0), 0u);
  EXPECT_TRUE(std::filesystem::is_regular_file(undo().RunFolder().Std() + "/" + KUndo::kStateFile));
  EXPECT_FALSE(std::filesystem::exists(previous)) << "and goes once the new one has it";
}

// A module of a type this program does not know (it stands as a macro) keeps
// the panel places it was read with through every save and read, also from
// an older record, which held one place for both panels.
TEST_F(FileTest, AnUnknownTypeKeepsItsPanelPlacesThroughSaves) {
  testkit::ScriptedHost host;
  for (int v : {200, 189, 170, 150}) {
    SCOPED_TRACE(v);
    TBytes b;
    b.Signature();
    EnsembleRecord(b);
    TopRecord(b, 1);
    Mod unknown;
    unknown.v = v;
    unknown.cat = 0;
    unknown.type = 999;
    unknown.x = 40;
    unknown.y = 40;
    Common(b, unknown);
    b.U32(100); // an unknown type has the panel frame of a macro, and its style
    b.End();
    ASSERT_EQ(Open(b.data), 1);
    ASSERT_EQ(Top()->GetChildCount(), 1);
    const TPnt instr = Top()->GetChild(0)->GetInstrCtrlPos(), ens = Top()->GetChild(0)->GetEnsCtrlPos();
    std::vector<uint8_t> saved = Write();
    for (int round = 0; round < 2; ++round) {
      ASSERT_EQ(Open(saved), 1);
      ASSERT_EQ(Top()->GetChildCount(), 1);
      EXPECT_EQ(Top()->GetChild(0)->GetInstrCtrlPos(), instr);
      EXPECT_EQ(Top()->GetChild(0)->GetEnsCtrlPos(), ens);
      EXPECT_EQ(Write(), saved);
    }
  }
}

// A fader step beyond the float range is kept as stored: a save writes what
// was read (not an infinity that reads back as no step), and the value table
// holds no NaN.
TEST_F(FileTest, AFaderStepBeyondTheFloatRangeWritesBackAsRead) {
  testkit::ScriptedHost host;
  KSModul* fader = Top()->InsertModule(kTypeFader, kPlaceNext);
  ASSERT_NE(fader, nullptr);
  fader->SetStepSize(0.125f);
  std::vector<uint8_t> bytes = Write();
  auto find = [](const std::vector<uint8_t>& b, double v) {
    uint8_t pattern[8];
    std::memcpy(pattern, &v, 8);
    auto it = std::search(b.begin(), b.end(), std::begin(pattern), std::end(pattern));
    return it == b.end() ? std::string::npos : size_t(it - b.begin());
  };
  const size_t at = find(bytes, 0.125);
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(find(std::vector<uint8_t>(bytes.begin() + long(at) + 1, bytes.end()), 0.125), std::string::npos);
  for (double step : {1e300, double(std::numeric_limits<float>::max()) * 2.0, 3.5}) {
    SCOPED_TRACE(step);
    std::memcpy(bytes.data() + at, &step, 8);
    ASSERT_EQ(Open(bytes), 1);
    const std::vector<uint8_t> first = Write();
    EXPECT_EQ(find(first, step), at) << "the step is written as it was read";
    ASSERT_EQ(Open(first), 1);
    EXPECT_EQ(Write(), first);
    KSModul* read = nullptr;
    for (int32_t i = 0; i < Top()->GetChildCount(); ++i)
      if (Top()->GetChild(i)->IsType(kTypeFader)) read = Top()->GetChild(i);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->GetStepSize(), step);
    for (int32_t i = 0; i < KSModul::kSteps; ++i) EXPECT_TRUE(std::isfinite(read->GetTableValue(i))) << i;
  }
}

// A control's range, step or values that are not finite would make every
// sample it reaches non-finite: such a file is refused with the reader's
// message. Finite ranges, wide ones too, are read as they were written.
TEST_F(FileTest, NonFiniteControlValuesAreRefused) {
  testkit::ScriptedHost host;
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    TModuleType type;
    float minimum, maximum, step;
    bool refused;
  };
  const Case cases[] = {
      {"fader 0..inf", kTypeFader, 0.0f, kInf, 0.0f, true},
      {"fader NaN..1", kTypeFader, kNaN, 1.0f, 0.0f, true},
      {"fader -inf..0", kTypeFader, -kInf, 0.0f, 0.0f, true},
      {"fader step NaN", kTypeFader, 0.0f, 1.0f, kNaN, true},
      {"fader step inf", kTypeFader, 0.0f, 1.0f, kInf, true},
      {"controller table 0..inf", kTypeController, 0.0f, kInf, 0.0f, true},
      {"button -inf..1", kTypeButton, -kInf, 1.0f, 0.0f, true},
      {"switch NaN..1", kTypeAudioSwitch3, kNaN, 1.0f, 0.0f, true},
      {"lamp 0..inf", kTypeLamp, 0.0f, kInf, 0.0f, true},
      {"MIDI controller out NaN..127", kTypeMidiControllerOut, kNaN, 127.0f, 0.0f, true},
      {"smoother 0..inf", kTypeEventSmoother, 0.0f, kInf, 0.0f, true},
      {"clock osc NaN..1", kTypeClockOsc, kNaN, 1.0f, 0.0f, true},
      {"fader wider than a float holds", kTypeFader, -3e38f, 3e38f, 0.0f, false},
      {"fader whose steps would overflow in float", kTypeFader, -1e38f, 1e38f, 0.0f, false},
      {"stepped fader wider than a float holds", kTypeFader, -3e38f, 3e38f, 1e37f, false},
      {"fader 0..1 in quarters", kTypeFader, 0.0f, 1.0f, 0.25f, false},
      {"lamp -60..0", kTypeLamp, -60.0f, 0.0f, 0.0f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KSModul* m = Top()->InsertModule(c.type, kPlaceNext);
    ASSERT_NE(m, nullptr);
    m->SetControlRange(c.minimum, 0, c.maximum, 127, c.step);
    const std::vector<uint8_t> bytes = Write();
    const size_t before = host.Boxes().size();
    if (c.refused) host.QueueAnswer(0);
    ASSERT_EQ(Open(bytes), c.refused ? 0 : 1);
    ASSERT_EQ(host.Boxes().size(), before + (c.refused ? 1 : 0));
    if (c.refused) {
      EXPECT_EQ(host.Boxes().back().text, "Not a valid Volteon file.");
      EXPECT_EQ(host.Boxes().back().caption, "Error while reading ensemble file fixture.ens:");
      EXPECT_EQ(Top()->GetChildCount(), 0) << "nothing of the file stays";
      continue;
    }
    KSModul* read = Top()->GetChild(Top()->GetChildCount() - 1);
    ASSERT_TRUE(read->IsType(c.type));
    EXPECT_EQ(read->GetMinimum(), c.minimum);
    EXPECT_EQ(read->GetMaximum(), c.maximum);
    if (read->HasValueTable()) {
      for (int32_t i = 0; i < KSModul::kSteps; ++i) EXPECT_TRUE(std::isfinite(read->GetTableValue(i))) << i;
    }
  }
}

// A delay length stored beyond what a buffer holds is read at the bound, and
// the user is told as the property dialog tells it; the file then saves what
// the buffer holds.
TEST_F(FileTest, AStoredDelayBeyondItsBoundIsToldAndReadAtTheBound) {
  testkit::ScriptedHost host;
  KSModul* delay = Top()->InsertModule(kTypeModDelay, kPlaceNext);
  ASSERT_NE(delay, nullptr);
  const int32_t at = Top()->GetChildCount() - 1;
  struct Case {
    float stored;
    float read;
    bool told;
  };
  const Case cases[] = {{250000.0f, 100000.0f, true}, {std::numeric_limits<float>::infinity(), 100000.0f, true},
                        {100000.0f, 100000.0f, false}, {1500.0f, 1500.0f, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    Top()->GetChild(at)->SetRangeMaximum(c.stored);
    const std::vector<uint8_t> bytes = Write();
    const size_t before = host.Boxes().size();
    if (c.told) host.QueueAnswer(0);
    ASSERT_EQ(Open(bytes), 1);
    KSModul* read = Top()->GetChild(at);
    ASSERT_TRUE(read->IsType(kTypeModDelay));
    EXPECT_EQ(read->GetMaximum(), c.read);
    ASSERT_NE(read->GetDelayBuffer(), nullptr);
    EXPECT_EQ(read->GetDelayBuffer()->GetLengthMs(), int32_t(c.read));
    ASSERT_EQ(host.Boxes().size(), before + (c.told ? 1 : 0));
    if (c.told) {
      EXPECT_EQ(host.Boxes().back().text, "Current available delay length can be maximum 100000 ms.");
    }
  }
}

TEST_F(FileTest, TheTopIsAlwaysAnInstrument) {
  // A version-96 ensemble: one old instrument block without note shift,
  // recall flag or stored flags, and a top record without instrument block.
  TBytes b;
  b.Signature();
  b.Frame("KEnsemble").Version(96, 1);
  OldBlock(b, 96, 7, 9, "Only");
  b.End();
  Mod top;
  top.v = 96;
  top.cat = 9;
  top.flags = 0x0C;
  Common(b, top);
  b.U32(0).U32(492).U32(297).I32(0).I32(0).U32(462).U32(331).I32(0).I32(0);
  b.Str("Old");
  b.End();
  ASSERT_EQ(Open(b.data), 1);
  KInstr* in = Top()->GetOwnInstr();
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->GetVoices(), 7);
  EXPECT_EQ(in->GetMidiChannel(), 9);
  EXPECT_EQ(in->GetLowerKey(), 10);
  EXPECT_STREQ(in->GetSnapName(0).CStr(), "Only");
  EXPECT_TRUE(in->IsSnapStored(127));
  // A version-200 top record of category 0 becomes the top instrument.
  TBytes m;
  m.Signature();
  EnsembleRecord(m);
  Mod plain;
  plain.name = true;
  plain.flags = 0x08; // label and help stored
  Common(m, plain);
  m.Str("Plain").Str("Help");
  m.End();
  ASSERT_EQ(Open(m.data), 1);
  EXPECT_EQ(Top()->GetCategory(), kCatInstrument);
  ASSERT_NE(Top()->GetOwnInstr(), nullptr);
  ASSERT_EQ(Open(Write()), 1);
  EXPECT_EQ(Top()->GetCategory(), kCatInstrument);
}
