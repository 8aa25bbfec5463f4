// Writes what the program reads beside itself, by the program's own model
// and writer, at build time; the kind follows the file's extension:
//   .ens  the template of a new ensemble: 44100 Hz, an Audio In and an Audio
//         Out, the top structure window open (File > New reads it);
//   .ism  the blank instrument of the instrument library: one voice, a Note
//         Pitch and a Gate that carry the key played, and the out terminals
//         "L" and "R" that a user wires to the Audio Out;
//   .mdl  the blank macro of the macro library: an in terminal wired to an
//         out terminal, so that it passes its signal until modules go
//         between them.
#include "src/base/file.h"
#include "src/engine/module_types.h"
#include "src/engine/offline.h"
#include "src/mod/ensemble.h"
#include "src/mod/ensfile.h"
#include "src/mod/instr.h"
#include "src/mod/mod.h"
#include "src/mod/moddata.h"
#include "src/mod/modfile.h"

#include <cstdio>
#include <string>

namespace {

QV_MESSAGE(CannotBuild, "$1")

[[noreturn]] void Fail(const char* what) {
  CannotBuild().SetParam(1, TStr(what));
  ThrowError(&CannotBuild());
}

// A module of a type at a place of the structure, as an insert after a
// click there puts it.
KSModul* Place(KSModul* structure, TModuleType type, TPnt at) {
  structure->SetNextInsertPos(at);
  KSModul* m = structure->InsertModule(type, kPlaceNext);
  if (!m) Fail("a module cannot be inserted");
  return m;
}

void Wire(KOutPort* from, KInPort* to) {
  if (!from || !to || !to->CanConnect(from)) Fail("a wire cannot be made");
  to->Connect(from);
}

KSModul* BlankInstrument(KSModul* top) {
  KSModul* instr = Place(top, kTypeInstrument, TPnt(8, 8));
  // The keys on the left, the outputs on the right, the room between them
  // (and the first insert's place, the top left corner) free.
  Place(instr, kTypeNotePitch, TPnt(8, 96));
  Place(instr, kTypeGate, TPnt(8, 144));
  Place(instr, kTypeAudioPolyOutTerminal, TPnt(304, 8));
  Place(instr, kTypeAudioPolyOutTerminal, TPnt(304, 56));
  instr->GetOutPort(0)->SetLabel(TStr("L"));
  instr->GetOutPort(1)->SetLabel(TStr("R"));
  // One voice, as the ensemble's own instrument starts: a module wired
  // straight to the terminals sounds, one key at a time.
  instr->GetOwnInstr()->SetVoices(1, -1, -1);
  return instr;
}

KSModul* BlankMacro(KSModul* top) {
  KSModul* macro = Place(top, kTypeMacro, TPnt(8, 8));
  KSModul* in = Place(macro, kTypeAudioPolyInTerminal, TPnt(8, 8));
  KSModul* out = Place(macro, kTypeAudioPolyOutTerminal, TPnt(304, 8));
  Wire(in->GetOutPort(0), out->GetInPort(0));
  return macro;
}

bool EndsWith(const std::string& s, const char* end) {
  const std::string e(end);
  return s.size() >= e.size() && s.compare(s.size() - e.size(), e.size(), e) == 0;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_template OUTPUT.ens|OUTPUT.ism|OUTPUT.mdl\n");
    return 2;
  }
  const std::string path(argv[1]);
  try {
    KEnsemble ensemble([](int32_t, IAudioOwner* owner) -> IAudioInOut* { return new TOfflineAudio(owner, 44100.0f); });
    KEnsembleFiles files(ensemble);
    ensemble.SetFiles(&files);
    ensemble.SetSampleRate(44100);
    ensemble.ApplySampleRate();
    KSModul* top = ensemble.GetTopModule();
    ensemble.SetAudioInModule(top->InsertModule(kTypeAudioIn, kPlaceAudioIn));
    ensemble.SetAudioOutModule(top->InsertModule(kTypeAudioOut, kPlaceAudioOut));
    EPtr<IFileName> name(CreateFileName());
    name->SetPath(TStr(path.c_str()));
    if (EndsWith(path, ".ens")) {
      top->Data().structOpenNo = 1;
      files.SaveEnsemble(*name);
    } else {
      KSModul* m = EndsWith(path, ".ism") ? BlankInstrument(top) : EndsWith(path, ".mdl") ? BlankMacro(top) : nullptr;
      if (!m) Fail("the extension names no kind of file");
      top->DeselectAll();
      KModulFile::SaveModuleFile(*name, *m, files);
    }
    ensemble.SetFiles(nullptr);
  } catch (...) {
    RecordCurrentException();
    std::fprintf(stderr, "make_template: %s\n", LastError() ? LastError()->Expand().CStr() : "failed");
    return 1;
  }
  return 0;
}
