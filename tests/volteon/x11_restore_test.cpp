// The start after a crash, on a private X server: a copy of the program
// (a process of its own, copies.h) edits and is killed, and the program
// started as its main starts it asks whether to restore, in a real message
// box answered from the keyboard. What the window system shows of the main
// window while the question stands is read from the server.
#include "pc/sky/qthost.h"
#include "tests/volteon/copies.h"
#include "tests/volteon/x11_session.h"
#include "tests/volteon/x11_wm.h"

#include <QDialog>
#include <QMessageBox>

#include <memory>
#include <string>

namespace {

class Restore : public x11session::Session {};

// What the screen showed while the question stood.
struct TSeen {
  bool shown = false;
  std::string mainTitle, boxTitle, boxText;
};

} // namespace

// The main window reads as the program's from the moment it shows: while
// the restore question stands over it, and with the ensemble's name once
// the question is answered; on the bare server and in the title bar a
// window manager draws.
TEST_F(Restore, TheMainWindowReadsAsTheProgramWhileTheRestoreQuestionStands) {
  WriteSettingInt(TStr(setting::UndoEnabled), 1); // the user switched undo on
  for (bool managed : {false, true}) {
    SCOPED_TRACE(managed ? "under a window manager" : "on the bare server");
    const std::unique_ptr<x11wm::WindowManager> wm = x11wm::WindowManagerIf(managed);
    ASSERT_TRUE(!wm || wm->Managing()) << "openbox runs";
    {
      copytest::TCopy killed;
      killed.Do("insert");
      killed.Kill();
    }
    // Message boxes as the program's main shows them.
    sky::QtGuiHost boxes;
    platform::GuiHost* scripted = platform::SetHost(&boxes);
    TSeen seen;
    {
      skytest::ModalScript question([&seen, managed](QDialog& box) {
        QMainWindow* main = GetDApp() ? GetDApp()->MainFrame() : nullptr;
        seen.shown = main && x11real::WaitFor([&] {
                       return x11real::ViewableOnServer(&box) && x11real::ViewableOnServer(main) &&
                              (!managed || x11real::FrameOnServer(main).size() != main->size());
                     });
        if (!seen.shown) return; // left open: answered as Cancel
        seen.mainTitle = x11real::TitleOnServer(main);
        seen.boxTitle = x11real::TitleOnServer(&box);
        if (auto* message = qobject_cast<QMessageBox*>(&box)) seen.boxText = message->text().toStdString();
        x11real::RunFor(200); // the window manager draws its frames
        std::printf("picture: %s\n", skytest::SaveShot(x11real::Grab(x11real::ScreenRect()),
                                                       managed ? "x11_restore_question_managed.png"
                                                               : "x11_restore_question.png")
                                         .c_str());
        // Cancel from the keyboard: not restored.
        if (x11real::Focus(&box)) x11real::Tap("Escape");
        x11real::WaitFor([&box] { return !box.isVisible(); });
      });
      Start();
    }
    platform::SetHost(scripted);

    ASSERT_TRUE(seen.shown) << "the restore question stands over the shown main window";
    EXPECT_EQ(seen.boxText, "The program did not terminate correctly last time.\nDo you want to restore the ensemble?");
    EXPECT_EQ(seen.boxTitle, "Volteon");
    EXPECT_EQ(seen.mainTitle, "Volteon") << "the main window's title while the question stands";
    EXPECT_EQ(Top()->GetChildCount(), 2) << "declined: a new ensemble, its Audio In and Audio Out";
    EXPECT_TRUE(x11real::WaitFor([this] { return x11real::TitleOnServer(MainFrame()) == "Volteon - Untitled.ens"; }))
        << x11real::TitleOnServer(MainFrame());
    dapp.reset(); // File > Exit's end
    app = nullptr;
    apptest::Settle();
  }
}
