// The program on a private X server, started as its main starts it on a
// machine of its own: empty settings and home, the program beside its
// template and its libraries, the real ALSA driver playing into the test's
// `file` device.
// The user's hands are the X server's own keys and buttons (x11_real.h).
#pragma once

#include "pc/sky/app.h"
#include "pc/sky/mdi.h"
#include "pc/sky/wnd.h"
#include "src/base/file.h"
#include "src/base/settings.h"
#include "src/mod/ensemble.h"
#include "src/mod/mod.h"
#include "src/volteon/strucwnd.h"
#include "src/volteon/volteon.h"
#include "tests/common/testkit.h"
#include "tests/drivers/alsa_config.h"
#include "tests/sky/skyfixture.h"
#include "tests/volteon/appfixture.h"
#include "tests/volteon/x11_real.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace x11session {

class Session : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(x11real::Available()) << "these tests run on an X server with XTest (tests/private_x.sh)";
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    files = &alsatest::Install();
    home = testkit::TempDir("x11-home");
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    const std::string install = testkit::TempDir("x11-install");
    OverrideProgramPath(TStr((install + "/bin/Quorvex").c_str()));
    std::filesystem::create_directories(install + "/bin");
    std::filesystem::copy_file(QV_BUILD_TREE "/bin/new.ens", install + "/bin/new.ens");
    // The libraries as the build wrote them beside the program (the blank
    // instrument and the blank macro among them).
    for (const char* lib : {"Ensembles", "Instruments", "Macros"}) {
      const std::string shipped = std::string(QV_BUILD_TREE "/Library/") + lib;
      ASSERT_TRUE(std::filesystem::is_directory(shipped)) << shipped;
      std::filesystem::create_directories(install + "/Library/" + lib);
      std::filesystem::copy(shipped, install + "/Library/" + lib, std::filesystem::copy_options::recursive);
    }
    OpenSettings(TStr(kProductKey));
    WriteSettingStr(TStr(setting::TmpDir), TStr(testkit::TempDir("x11-tmp").c_str()));
    // A keyboard as most people have it: Num Lock on, keys repeating.
    x11real::NumLock(true);
    x11real::AutoRepeat(true);
  }
  void TearDown() override {
    dapp.reset();
    app = nullptr;
    apptest::Settle();
  }

public:
  // The program started as main starts it, its main window shown and
  // holding the keyboard.
  void Start() {
    dapp = apptest::StartAsMain(app, kMainWidth, kMainHeight);
    ASSERT_NE(app, nullptr);
    QMainWindow* frame = dapp->MainFrame();
    frame->move(0, 0);
    frame->show();
    ASSERT_TRUE(x11real::Focus(frame)) << "the main window takes the keyboard";
    ASSERT_NE(TopWnd(), nullptr) << "the top structure window opens at the start";
    ASSERT_TRUE(x11real::WaitFor([this] { return Drawn(TopWnd()); })) << "the top structure window shows";
  }

  KEnsemble* Ens() { return app->GetEnsemble(); }
  KSModul* Top() { return Ens()->GetTopModule(); }
  TStructWnd* TopWnd() { return AsStructWnd(Top()->GetStructWnd()); }
  QMainWindow* MainFrame() { return dapp->MainFrame(); }
  DMDIClient* Area() { return dapp->Client(); }
  // The frame of a document window in the MDI area.
  static QMdiSubWindow* FrameOf(TWnd* w) {
    return w && w->GetDWnd() ? qobject_cast<QMdiSubWindow*>(w->GetDWnd()->parentWidget()) : nullptr;
  }
  // The window is shown and the X server has it on the screen.
  static bool Drawn(TWnd* w) {
    QMdiSubWindow* f = FrameOf(w);
    return f && f->isVisible() && w->GetDWnd()->isVisible() && !w->GetDWnd()->BackBuffer().isNull();
  }

  // The screen over a widget, written into the test output for the eye.
  static QImage Shot(const QWidget* w, const std::string& name) {
    x11real::RunFor(50);
    QImage shot = x11real::Grab(w);
    std::printf("picture: %s\n", skytest::SaveShot(shot, name).c_str());
    return shot;
  }

  static constexpr int kMainWidth = 1000, kMainHeight = 720;

  testkit::ScriptedHost gui;
  const alsatest::Files* files = nullptr;
  std::string home;
  std::unique_ptr<DApp> dapp;
  TVolteon* app = nullptr;
};

} // namespace x11session
