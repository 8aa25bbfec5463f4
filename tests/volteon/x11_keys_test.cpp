// The keyboard on the X server as a person plays it: the keypad's 0 stops
// and starts the sound, with Num Lock on or off, and a key held down plays
// its note once while the server repeats it, until it is let go.
#include "tests/volteon/x11_session.h"

#include "src/base/system.h"
#include "src/engine/audioio.h"
#include "src/engine/engine.h"
#include "src/engine/module_types.h"
#include "src/mod/instr.h"
#include "src/mod/port.h"
#include "src/volteon/commands.h"
#include "tests/engine/port_index.h"

#include <QAction>
#include <QAbstractButton>
#include <QKeyEvent>
#include <QTimer>

#include <string>

namespace {

class Keys : public x11session::Session {
protected:
  IAudioInOut* Audio() { return Ens()->GetAudio(); }
  std::string StopAudioText() {
    QAction* a = skytest::ActionOf(MainFrame()->menuBar(), cmd::kStopAudio);
    return a ? a->text().toStdString() : std::string("(no item)");
  }
  // The structure window has the keyboard, as after a click on it.
  void ClickTopWindow() {
    QWidget* port = TopWnd()->GetDWnd()->viewport();
    x11real::Click(x11real::Global(port, QPoint(port->width() - 6, port->height() - 6)));
    ASSERT_TRUE(x11real::WaitFor([port] { return QApplication::focusWidget() == port->parentWidget(); }))
        << "the structure window takes the keyboard";
  }
};

// ---------------------------------------------------------------------------
// Num 0

// The keypad's 0 runs Stop Audio / Run Audio, as the menu item shows, with
// Num Lock on (the keypad's digits) and off (the key is then the keypad's
// Insert, which nothing else uses); a held key switches once; the digit
// row's 0 plays a note and leaves the sound alone.
TEST_F(Keys, TheKeypadZeroStopsAndStartsTheSound) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(ClickTopWindow());
  auto* runStop = MainFrame()->findChild<QAbstractButton*>(QStringLiteral("ctl%1").arg(boxid::kRunStop));
  ASSERT_NE(runStop, nullptr);
  auto expectRunning = [&](bool running, const char* what) {
    EXPECT_TRUE(x11real::WaitFor([&] { return Audio()->IsPaused() != running; })) << what;
    EXPECT_EQ(StopAudioText(), running ? "Stop &Audio\tNum 0" : "Run &Audio\tNum 0") << what;
    EXPECT_EQ(runStop->isChecked(), running) << what << ": the Run/Stop button";
  };
  struct Case {
    const char* name;
    bool numLock;
    const char* key;
  };
  for (const Case c : {Case{"Num Lock on", true, "KP_0"}, Case{"Num Lock off", false, "KP_Insert"}}) {
    SCOPED_TRACE(c.name);
    x11real::NumLock(c.numLock);
    x11real::Tap(c.key);
    expectRunning(false, "the first press stops the sound");
    x11real::Tap(c.key);
    expectRunning(true, "the second runs it again");
  }
  x11real::NumLock(true);

  // Held while the server repeats it: one switch.
  x11real::KeyDown("KP_0");
  expectRunning(false, "held, the key stops the sound");
  x11real::RunFor(1500); // the server repeats the key from 660 ms on
  x11real::KeyUp("KP_0");
  x11real::RunFor(200);
  expectRunning(false, "and it stays stopped while the key repeats");
  x11real::Tap("KP_0");
  expectRunning(true, "a new press runs it");

  // The digit row's 0 is a note.
  x11real::KeyDown("0");
  EXPECT_TRUE(x11real::WaitFor([this] { return app->HeldNote(0x0B) >= 0; })) << "the digit row's 0 plays a note";
  x11real::KeyUp("0");
  EXPECT_TRUE(x11real::WaitFor([this] { return app->HeldNote(0x0B) < 0; }));
  expectRunning(true, "the digit row's 0 leaves the sound running");
}

// ---------------------------------------------------------------------------
// A held key

// Z held while the X server repeats it plays its note once; let go, the
// note ends. Each tap of a key is a note of its own. The notes are counted
// where they arrive: a Counter that the note's gate steps up, in the
// running engine.
TEST_F(Keys, AHeldKeyPlaysItsNoteOnce) {
  ASSERT_NO_FATAL_FAILURE(Start());
  KSModul* gate = nullptr;
  KSModul* counter = nullptr;
  {
    TUpdateBracket bracket;
    TStructureChange change(Top());
    gate = Top()->InsertModule(kTypeGate, kPlaceNext);
    counter = Top()->InsertModule(kTypeCounter, kPlaceNext);
    ASSERT_TRUE(gate && counter);
    ASSERT_EQ(counter->GetInPort(rig::InIndex(counter, "Up"))->Connect(gate->GetOutPort(0)), 0);
    // The count feeds the Audio Out, so that the engine runs the Counter.
    KSModul* out = Ens()->GetAudioOutModule();
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->GetInPort(rig::InIndex(out, "L"))->Connect(counter->GetOutPort(0)), 0);
  }
  KInstr* instr = Top()->GetOwnInstr();
  ASSERT_NE(instr, nullptr);
  // The notes that reached the Counter, over every voice.
  auto noteOns = [&] {
    TLockGuard guard(EngineCriticalSection());
    float sum = 0.0f;
    for (int32_t v = 0; v < instr->GetVoices(); ++v) sum += *counter->GetOutPort(0)->ValueFor(v);
    return int(sum + 0.5f);
  };
  // The voices playing, as the engine holds them.
  auto playing = [&] {
    TLockGuard guard(EngineCriticalSection());
    return instr->GetPlayingVoiceCount();
  };
  ASSERT_TRUE(x11real::WaitFor([&] { return counter->GetEngineRecord() != nullptr; })) << "the Counter runs";
  ASSERT_NO_FATAL_FAILURE(ClickTopWindow());
  constexpr int32_t kScanZ = 0x2C;

  struct Case {
    const char* name;
    int presses;
    int holdMs; // each press
    int gapMs;  // between presses
  };
  for (const Case c : {Case{"held for two seconds", 1, 2000, 0}, Case{"three taps", 3, 60, 150},
                       Case{"three short holds past the repeat delay", 3, 900, 150}}) {
    SCOPED_TRACE(c.name);
    const int before = noteOns();
    for (int i = 0; i < c.presses; ++i) {
      x11real::KeyDown("z");
      EXPECT_TRUE(x11real::WaitFor([&] { return noteOns() == before + i + 1; })) << "press " << i + 1 << " plays";
      EXPECT_EQ(app->HeldNote(kScanZ), 48);
      x11real::RunFor(c.holdMs);
      x11real::KeyUp("z");
      EXPECT_TRUE(x11real::WaitFor([&] { return app->HeldNote(kScanZ) < 0 && playing() == 0; }))
          << "letting go ends the note";
      x11real::RunFor(c.gapMs);
    }
    x11real::RunFor(200);
    EXPECT_EQ(noteOns() - before, c.presses) << "one note a press, however long it is held";
  }
}

// Let go after the server has repeated it, a key's note ends as its release
// arrives: the server sends the repeats as presses alone, so no release is
// held back to wait for a press that may follow it.
TEST_F(Keys, ALongHeldKeyEndsItsNoteAsItIsLetGo) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(ClickTopWindow());
  constexpr int32_t kScanZ = 0x2C;
  // What the program holds once the release's own event has been handled,
  // before anything else runs.
  struct AfterRelease : QObject {
    TVolteon* app;
    int heldAfter = 0, releases = 0;
    quint64 stamp = 0;
    explicit AfterRelease(TVolteon* a) : app(a) {}
    bool eventFilter(QObject*, QEvent* e) override {
      // One event passes here for each widget it travels up through.
      if (e->type() != QEvent::KeyRelease) return false;
      auto* k = static_cast<QKeyEvent*>(e);
      if (k->key() != Qt::Key_Z || k->timestamp() == stamp) return false;
      stamp = k->timestamp();
      if (releases++ == 0) QTimer::singleShot(0, this, [this] { heldAfter = app->HeldNote(kScanZ); });
      return false;
    }
  } watch(app);
  x11real::KeyDown("z");
  ASSERT_TRUE(x11real::WaitFor([&] { return app->HeldNote(kScanZ) == 48; }));
  x11real::RunFor(1200); // the server repeats the key from 660 ms on
  qApp->installEventFilter(&watch);
  x11real::KeyUp("z");
  EXPECT_TRUE(x11real::WaitFor([&] { return watch.releases > 0 && app->HeldNote(kScanZ) < 0; }));
  x11real::RunFor(100);
  qApp->removeEventFilter(&watch);
  EXPECT_EQ(watch.releases, 1) << "one release, when the key was let go";
  EXPECT_EQ(watch.heldAfter, -1) << "the note ended with the release's own event";
}

} // namespace
