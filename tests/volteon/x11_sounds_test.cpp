// A sampler's sound is found and edited where its ensemble keeps it, on a
// private X server as a user meets it: an ensemble made on a system that
// ignores case names its sound in another spelling, and the sampler's Edit
// button hands the sample editor (a stand-in of the test's own that notes
// what it was given and saves an edit) the file the sound was read from; an
// ensemble that names its sound relative to itself is opened from a working
// folder that holds another sound of that name, and saved elsewhere.
#include "src/audio/samplemap.h"
#include "src/audio/soundpool.h"
#include "src/volteon/sampdlg.h"
#include "tests/engine/sound_rig.h"
#include "tests/volteon/x11_screen.h"

#include <QDialog>
#include <QListWidget>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using x11screen::kPatienceMs;

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

std::vector<uint8_t> Counted(const std::string& text) {
  std::vector<uint8_t> b(4 + text.size());
  for (size_t i = 0; i < 4; ++i) b[i] = uint8_t(text.size() >> (8 * i));
  std::copy(text.begin(), text.end(), b.begin() + 4);
  return b;
}

bool Holds(const std::vector<uint8_t>& bytes, const std::string& text) {
  const std::vector<uint8_t> counted = Counted(text);
  return std::search(bytes.begin(), bytes.end(), counted.begin(), counted.end()) != bytes.end();
}

// The saved ensemble with a stored text spelled as another writer spelled
// it, as an ensemble made on the other platform holds it.
void Respell(const std::string& path, const std::string& from, const std::string& to) {
  std::vector<uint8_t> bytes = FileBytes(path);
  const std::vector<uint8_t> old = Counted(from), now = Counted(to);
  auto at = std::search(bytes.begin(), bytes.end(), old.begin(), old.end());
  ASSERT_NE(at, bytes.end()) << from << " in " << path;
  at = bytes.erase(at, at + std::ptrdiff_t(old.size()));
  bytes.insert(at, now.begin(), now.end());
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::set<std::string> Listed(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

class Sounds : public x11screen::Screen {
protected:
  void SetUp() override {
    Session::SetUp();
    if (HasFatalFailure()) return;
    DeleteSetting(TStr(setting::LastEnsPath));
    // The sample editor, chosen in the Preferences of an earlier session: a
    // stand-in that notes the file it was given, then saves an edit into it
    // (a longer sound of another level), as an editor's Save does.
    editor = Folder("bin") + "/waveedit";
    edited = soundrig::WriteWav(Folder("edits") + "/edited.wav", 44100, {std::vector<float>(700, -0.5f)});
    log = home + "/editor.log";
    std::ofstream(editor) << "#!/bin/sh\n"
                             "cp \"" << edited << "\" \"$1.saving\" && mv \"$1.saving\" \"$1\" && "
                             "printf '%s\\n' \"$1\" >> \"" << log << "\"\n";
    ASSERT_EQ(::chmod(editor.c_str(), 0755), 0);
    WriteSettingStr(TStr(setting::EditorPath), TStr(editor.c_str()));
    Begin();
  }

  // A folder of the user's, made, by its full path as the system has it.
  std::string Folder(const std::string& name) {
    fs::create_directories(home + "/" + name);
    return fs::canonical(home + "/" + name).string();
  }
  // A sound of `frames` samples of one level.
  static std::string Sound(const std::string& path, int frames, float level) {
    fs::create_directories(fs::path(path).parent_path());
    return soundrig::WriteWav(path, 44100, {std::vector<float>(size_t(frames), level)});
  }

  // A Sampler inserted, its sound chosen with Load Audio from the box's
  // menu, and the ensemble saved with File > Save Ensemble As.
  void MakeSamplerEnsemble(const std::string& sound, const std::string& path) {
    KSModul* sampler = Insert(kTypeSampler, TPnt(240, 40));
    ASSERT_NE(sampler, nullptr);
    gui.QueueFileChoice(sound);
    ASSERT_NO_FATAL_FAILURE(ContextMenuItem(ScreenRect(Canvas(), Box(sampler), Box(sampler)->GetLabelArea()).center(), "l"));
    ASSERT_EQ(sampler->GetSampleMap()->GetCount(), 1) << "Load Audio takes the sound";
    ASSERT_NO_FATAL_FAILURE(SaveAs(path));
  }
  // File > New Ensemble, then File > Open... with the path.
  void OpenAfterNew(const std::string& path) {
    ASSERT_NO_FATAL_FAILURE(MenuByMouse({"File", "New Ensemble"}));
    ASSERT_EQ(SoundPool().Count(), 0) << "the new ensemble holds no sound";
    gui.QueueFileChoice(path);
    ASSERT_NO_FATAL_FAILURE(MenuByMouse({"File", "Open..."}));
    ASSERT_TRUE(x11real::WaitFor([this] { return TopWnd() && Drawn(TopWnd()); }, kPatienceMs));
    Place(Canvas(), QRect(0, 0, 760, 520));
  }
  // The opened ensemble's sampler and its sound.
  IAudioFileBuf* SamplerSound() {
    KSModul* sampler = Find(kTypeSampler);
    EXPECT_NE(sampler, nullptr);
    if (!sampler || sampler->GetSampleMap()->GetCount() != 1) return nullptr;
    return sampler->GetSampleMap()->GetAt(0)->GetSoundFile();
  }
  // The sound the opened ensemble's sampler plays: its length and level.
  void ExpectSound(int frames, float level, const std::string& file) {
    IAudioFileBuf* s = SamplerSound();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetState(), soundstate::Loaded);
    EXPECT_EQ(s->GetSampleBuf()->GetLength(), frames);
    EXPECT_NEAR(s->GetSampleBuf()->GetSample(frames / 2, 0), level, 1e-3f);
    EXPECT_EQ(s->GetFileName()->GetPath().Std(), file) << "the file the sound was read from";
  }
  // The Sampler's Properties, opened from its box's menu; the script sees
  // the dialog as it shows and closes it.
  void WithProperties(KSModul* m, const std::function<void(QDialog&)>& script) {
    bool ran = false;
    skytest::ModalScript modal([&](QDialog& d) {
      ran = true;
      ASSERT_TRUE(x11real::Focus(&d)) << "the Properties show and take the keyboard";
      script(d);
      d.reject();
    });
    ASSERT_NO_FATAL_FAILURE(ContextMenuItem(ScreenRect(Canvas(), Box(m), Box(m)->GetLabelArea()).center(), "o"));
    ASSERT_TRUE(ran) << "Properties opens the dialog";
  }
  static void ClickButton(QDialog& d, int32_t id) {
    QWidget* button = FindDlgControl(&d, id);
    ASSERT_NE(button, nullptr) << id;
    ASSERT_TRUE(button->isEnabled()) << id;
    x11real::Click(x11real::Global(button, button->rect().center()));
  }
  // The files the stand-in editor was given, in order.
  std::vector<std::string> Edited() const {
    std::vector<std::string> files;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) files.push_back(line);
    return files;
  }

  std::string editor, edited, log;
};

// A sampler's sound stored as "Snare.WAV" by a system that ignores case,
// on the disk as snd/snare.wav: the ensemble opens without a word, and
// Properties > Edit hands the editor snd/snare.wav, no copy; the edit the
// editor saves there comes back with Reload, nothing is deleted, and a save
// keeps the reference as the ensemble gave it.
TEST_F(Sounds, TheSampleEditorEditsTheFileTheSoundWasReadFrom) {
  const std::string kit = Folder("kit");
  const std::string snare = Sound(kit + "/snd/snare.wav", 300, 0.25f);
  ASSERT_NO_FATAL_FAILURE(MakeSamplerEnsemble(snare, kit + "/kit.ens"));
  ASSERT_NO_FATAL_FAILURE(Respell(kit + "/kit.ens", "snare.wav", "Snare.WAV"));

  const size_t boxes = gui.Boxes().size();
  ASSERT_NO_FATAL_FAILURE(OpenAfterNew(kit + "/kit.ens"));
  EXPECT_EQ(gui.Boxes().size(), boxes) << "the ensemble opens without a word";
  ASSERT_NO_FATAL_FAILURE(ExpectSound(300, 0.25f, snare));

  IAudioFileBuf* sound = SamplerSound();
  ASSERT_NO_FATAL_FAILURE(WithProperties(Find(kTypeSampler), [&](QDialog& d) {
    auto* list = qobject_cast<QListWidget*>(FindDlgControl(&d, sampid::kList));
    ASSERT_TRUE(list && list->count() == 1);
    list->setCurrentRow(0);
    ASSERT_NO_FATAL_FAILURE(ClickButton(d, sampid::kEdit));
    ASSERT_TRUE(x11real::WaitFor([&] { return !Edited().empty(); }, kPatienceMs)) << "Edit starts the editor";
    EXPECT_EQ(Edited(), std::vector<std::string>{snare}) << "the editor gets the file the sound was read from";
    ASSERT_NO_FATAL_FAILURE(ClickButton(d, sampid::kReload));
    EXPECT_TRUE(x11real::WaitFor([&] { return sound->GetSampleBuf()->GetLength() == 700; }, kPatienceMs))
        << "Reload reads the edit";
  }));
  ASSERT_NO_FATAL_FAILURE(ExpectSound(700, -0.5f, snare));
  EXPECT_EQ(gui.Boxes().size(), boxes) << "nothing to tell: the editor edits the sound's own file";
  EXPECT_EQ(Listed(kit + "/snd"), std::set<std::string>{"snare.wav"}) << "nothing deleted, no other spelling";
  for (const auto& e : fs::recursive_directory_iterator(TempFolder()->GetFolder().Std()))
    EXPECT_NE(e.path().extension(), ".wav") << "a copy: " << e.path();

  // Saved beside it, the ensemble keeps the reference as it was given.
  ASSERT_NO_FATAL_FAILURE(SaveAs(kit + "/again.ens"));
  EXPECT_TRUE(Holds(FileBytes(kit + "/again.ens"), "Snare.WAV"));
  EXPECT_FALSE(Holds(FileBytes(kit + "/again.ens"), "snare.wav"));
}

// An ensemble that names its sound relative to itself ("Samples\KICK.WAV"
// in proj/a.ens, the sound in proj/samples/kick.wav), opened by a program
// started in a folder that holds a Samples/KICK.WAV of its own: the sound
// beside the ensemble plays, never the other. Saved with Save As in another
// folder, it is found again by a program working anywhere.
TEST_F(Sounds, ARelativeSoundIsReadBesideItsEnsembleFromAnyWorkingFolder) {
  const std::string proj = Folder("proj");
  const std::string kick = Sound(proj + "/samples/kick.wav", 300, 0.25f);
  ASSERT_NO_FATAL_FAILURE(MakeSamplerEnsemble(kick, proj + "/a.ens"));
  ASSERT_NO_FATAL_FAILURE(Respell(proj + "/a.ens", "kick.wav", "KICK.WAV"));
  ASSERT_NO_FATAL_FAILURE(Respell(proj + "/a.ens", proj + "/samples", "Samples"));

  const std::string work = Folder("work");
  Sound(work + "/Samples/KICK.WAV", 900, -0.75f);
  Sound(work + "/samples/kick.wav", 900, -0.75f);
  const size_t boxes = gui.Boxes().size();
  {
    testkit::TWorkIn here(work);
    ASSERT_NO_FATAL_FAILURE(OpenAfterNew(proj + "/a.ens"));
    ASSERT_NO_FATAL_FAILURE(ExpectSound(300, 0.25f, kick));
    EXPECT_EQ(gui.Boxes().size(), boxes) << "nothing is missing";
    ASSERT_NO_FATAL_FAILURE(SaveAs(Folder("elsewhere") + "/b.ens"));
  }
  EXPECT_TRUE(Holds(FileBytes(home + "/elsewhere/b.ens"), proj + "/samples")) << "the sound by its full path";
  {
    testkit::TWorkIn there(Folder("anywhere"));
    ASSERT_NO_FATAL_FAILURE(OpenAfterNew(home + "/elsewhere/b.ens"));
    ASSERT_NO_FATAL_FAILURE(ExpectSound(300, 0.25f, kick));
  }
  EXPECT_EQ(gui.Boxes().size(), boxes) << "nothing is missing";
}

} // namespace
