// One copy of the program for the tests that run several at once: it starts
// as the program's main does (the real application factory, drivers and
// start-up) and takes its user's actions from standard input, one a line,
// each chosen through the main menu as a person chooses it. It answers each
// action with lines on standard output that start with "@@ ", the last one
// "@@ done"; a message box shows as "@@ box CAPTION|TEXT" (line breaks as
// "\n") and is answered from the answers queued before it, else as Esc
// would; a file dialog shows as "@@ file dialog save" or "@@ file dialog
// open" and is answered by the path an action gave it, else cancelled. The
// start-up ends with "@@ ready".
//
//   answer N       queue an answer for the next message box (0 OK, 1 Cancel)
//   open PATH      File > Open, the dialog answered with PATH
//   insert         Insert > Oscillator > Sawtooth into the top structure window
//   undo, redo     Edit > Undo, Edit > Redo
//   save           File > Save Ensemble (Ctrl+S)
//   prefs TAB|ID|VALUE
//                  System > Preferences...; on the page TAB the control ID
//                  set to VALUE (a check box ticked with 1, cleared with
//                  0; a text typed; a button pressed with "escape", and
//                  the colour dialog it opens closed with the Escape key),
//                  then OK, while the sheet runs
//   started        waits, the event loop running, until the start picture
//                  has gone and what the start tells then is told
//   settle         waits, the event loop running, until the ensemble as it
//                  stands is kept for a crash restore (as it is once the
//                  user's changes settle); "@@ under way" at once when a
//                  read, an undo or a structure change is still under way
//                  between two actions, where none may be
//   menu ID        the main-menu item ID chosen, with the window in front
//                  as it is
//   file PATH      the next file dialog is answered with PATH
//   escape ID      the main-menu item ID chosen; the file dialog it opens is
//                  the program's own, as its main shows it, closed with the
//                  Escape key
//   structure [LABEL]
//                  the structure window of the top module (or of its child
//                  LABEL) opened as the box's Structure item opens it, and
//                  clicked into
//   panel          Goto Panel from the top structure window, and a click
//                  into the panel it opens
//   click LABEL    a left click on LABEL's box in the structure window in
//                  front, or on its control in the panel window in front
//   popup ITEM|ITEM...
//                  a right click on an empty place of the structure window
//                  in front, and the pop-up menu's items chosen
//   snapshot N     the control box's snapshot list: snapshot N chosen
//   midi HEX...    the bytes of a MIDI message from the stand-in input port
//                  (QV_COPY_MIDI_IN names it), handled by the MIDI driver's
//                  thread before the next action
//   place X Y W H  the main window moved to X, Y and sized to W by H, as the
//                  window manager hands the user's drag to the program
//   geometry       "@@ geometry X Y W H": the main window's place
//   recent         "@@ recent TEXT|TEXT|...": the recent files as the File
//                  menu lists them, newest first
//   modules        "@@ modules LABEL,LABEL,..." of the top structure
//   step LABEL     "@@ step N": the control step the top structure's
//                  control LABEL stands at
//   title          "@@ title TEXT": the main window's title
//   port           "@@ port NAME [OUT]": the sound port that plays (its
//                  "AudioPort" name) and, on the sound card, its output
//   folder         "@@ folder PATH": the copy's undo folder
//   kill-at N PATH the copy kills itself, as a crash or a power cut ends
//                  it, as it puts a file in place in the folder PATH (or
//                  in a folder in it) after N more files there: a probe at
//                  its disk's edge that stops a copy of files part way
//   path           "@@ path PATH": the path of the ensemble's file, as the
//                  crash restore notes it
//   quit           File > Exit
//   exit           File > Exit chosen in the main menu; what the program
//                  tells as it ends is told, and "@@ done" once it has ended
//
// Usage: volteon_copy_driver [ANSWER...] [-- WORD...]: answers queued before
// the start; the words after "--" are the program's command line. With
// QV_COPY_MIDI_IN set, the MIDI system is a stand-in at the device edge that
// offers one input port of that name.
#include "pc/audio/mme.h"
#include "pc/sky/app.h"
#include "pc/sky/dlg.h"
#include "pc/sky/mdi.h"
#include "pc/sky/qthost.h"
#include "pc/midi/mmmidi.h"
#include "platform/fs.h"
#include "platform/seq.h"
#include "platform/guihost.h"
#include "src/audio/samplemap.h"
#include "src/audio/soundpool.h"
#include "src/mod/ensemble.h"
#include "src/mod/ensfile.h"
#include "src/mod/mod.h"
#include "src/mod/undo.h"
#include "src/volteon/aboutdlg.h"
#include "src/volteon/commands.h"
#include "src/volteon/ctrlbox.h"
#include "src/volteon/panelwnd.h"
#include "src/volteon/recent.h"
#include "src/volteon/strucwnd.h"
#include "src/volteon/volteon.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QThread>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

// What the sanitizers must not report (as for the window tests): Qt's own
// threads synchronise where ThreadSanitizer cannot see it, and the font, X
// and Qt plugin libraries keep some memory for the whole process.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libQt6Core.so\nrace:libQt6Gui.so\nrace:libQt6Widgets.so\nrace:libQt6XcbQpa.so\n"
         "race:libqxcb.so\nrace:libqoffscreen.so\nrace:libglib-2.0.so\n";
}
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\nleak:libxcb\nleak:libX11\nleak:libdbus\nleak:libQt6XcbQpa\nleak:libglib\n";
}

namespace {

void Say(const std::string& line) {
  std::string escaped;
  for (char c : line) escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
  std::printf("@@ %s\n", escaped.c_str());
  std::fflush(stdout);
}

// The Escape key pressed into a modal dialog of that kind as soon as it
// shows, as a person presses it; `hands` watches until then.
template <class TDialog> void EscapeOnceShown(QTimer& hands) {
  QObject::connect(&hands, &QTimer::timeout, [&hands] {
    auto* dialog = qobject_cast<TDialog*>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible()) return;
    hands.stop();
    QWidget* keys = dialog->focusWidget() ? dialog->focusWidget() : dialog;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(keys, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(keys, &release);
  });
  hands.start(10);
}

// The program's own file dialog, shown, and closed with the Escape key.
bool EscapeFromTheProgramsDialog(const platform::FileDialogRequest& request, std::string& chosen) {
  QTimer hands;
  EscapeOnceShown<QFileDialog>(hands);
  sky::QtGuiHost own;
  return own.FileDialog(request, chosen);
}

class TCopyHost : public platform::GuiHost {
public:
  std::deque<int> answers;
  std::deque<std::string> files;
  bool ownDialog = false; // the next file dialog is the program's own, closed with Escape

  int MessageBox(const std::string& text, const std::string& caption, int kind) override {
    Say("box " + caption + "|" + text);
    if (answers.empty()) return platform::EscapeAnswer(kind);
    const int answer = answers.front();
    answers.pop_front();
    return answer;
  }
  void Beep() override { Say("beep"); }
  bool FileDialog(const platform::FileDialogRequest& request, std::string& chosen) override {
    Say(std::string("file dialog ") + (request.save ? "save" : "open"));
    if (ownDialog) {
      ownDialog = false;
      const bool took = EscapeFromTheProgramsDialog(request, chosen);
      if (took) Say("the file dialog took " + chosen);
      return took;
    }
    if (files.empty()) return false;
    chosen = files.front();
    files.pop_front();
    return true;
  }
};

TCopyHost host;
TVolteon* app = nullptr;
bool exiting = false; // File > Exit chosen: "done" is told once the program has ended

void Settle() {
  QCoreApplication::sendPostedEvents();
  QApplication::processEvents();
}

QAction* ActionOf(QWidget* menu, int32_t id) {
  std::vector<QWidget*> todo{menu};
  for (size_t i = 0; i < todo.size(); ++i)
    for (QAction* a : todo[i]->actions()) {
      if (a->menu()) todo.push_back(a->menu());
      else if (!a->isSeparator() && a->data().toInt() == id) return a;
    }
  return nullptr;
}

// A main-menu item as a person chooses it: its menu brings its items up to
// date as it opens; a greyed item is told, not chosen.
void Choose(int32_t id) {
  QAction* a = ActionOf(GetDApp()->MainFrame()->menuBar(), id);
  if (!a) {
    Say("no item " + std::to_string(id));
    return;
  }
  for (QObject* holder : a->associatedObjects())
    if (auto* menu = qobject_cast<QMenu*>(holder)) emit menu->aboutToShow();
  if (!a->isEnabled()) {
    Say("greyed " + a->text().toStdString());
    return;
  }
  a->trigger();
  Settle();
}

KSModul* Top() { return app->GetEnsemble()->GetTopModule(); }

// Runs the event loop until the condition holds, a minute at most; false
// when it does not.
template <class F> bool RunUntil(F holds) {
  QElapsedTimer waited;
  waited.start();
  while (!holds() && waited.elapsed() < 60000) {
    QApplication::processEvents(QEventLoop::AllEvents, 50);
    QThread::msleep(10);
  }
  return holds();
}

// System > Preferences...: on the page `tab`, the control `id` set to
// `value`, then OK, as a person does it while the sheet runs modally.
void SetPreference(const std::string& tab, int32_t id, const std::string& value) {
  bool shown = false;
  QTimer hands;
  QObject::connect(&hands, &QTimer::timeout, [&] {
    auto* sheet = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    auto* tabs = sheet ? sheet->findChild<QTabWidget*>() : nullptr;
    if (!tabs || shown) return;
    shown = true;
    hands.stop();
    QWidget* page = nullptr;
    for (int i = 0; i < tabs->count(); ++i)
      if (tabs->tabText(i).toStdString() == tab) {
        tabs->setCurrentIndex(i);
        page = tabs->widget(i);
      }
    QWidget* control = page ? FindDlgControl(page, id) : nullptr;
    if (auto* box = qobject_cast<QCheckBox*>(control)) {
      if (box->isChecked() != (value == "1")) box->click();
    } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
      edit->setText(QString::fromStdString(value));
    } else if (auto* button = qobject_cast<QPushButton*>(control); button && value == "escape") {
      QTimer escape;
      EscapeOnceShown<QColorDialog>(escape);
      button->click();
      if (escape.isActive()) Say("no colour dialog");
    } else {
      Say("no control " + std::to_string(id) + " on " + tab);
    }
    if (auto* ok = qobject_cast<QPushButton*>(FindDlgControl(sheet, kIdOk))) ok->click();
    else sheet->reject();
  });
  hands.start(10);
  Choose(cmd::kPreferences);
  if (!shown) Say("no preferences");
}

// A window made the one in front, as after a click into it.
void Activate(TWnd* w) {
  if (!w) return;
  auto* frame = qobject_cast<QMdiSubWindow*>(w->GetDWnd()->parentWidget());
  GetDApp()->MainFrame()->activateWindow();
  if (frame) GetDApp()->Client()->setActiveSubWindow(frame);
  w->GetDWnd()->setFocus();
  Settle();
}

// The top structure window, open and active, as after a click into it.
void ActivateTopStructure() {
  if (!Top()->GetStructWnd()) Choose(cmd::kShowEnsemble);
  Activate(AsStructWnd(Top()->GetStructWnd()));
}

// The document window in front.
TWnd* FrontWindow() {
  QMdiSubWindow* front = GetDApp()->Client()->activeSubWindow();
  auto* canvas = front ? dynamic_cast<DWnd*>(front->widget()) : nullptr;
  return canvas ? canvas->Root() : nullptr;
}

KSModul* Child(KSModul* in, const std::string& label) {
  for (int32_t i = 0; in && i < in->GetChildCount(); ++i)
    if (in->GetChild(i)->GetLabel().Std() == label) return in->GetChild(i);
  return nullptr;
}

// The structure a window in front shows: a structure window's, or the
// panel window's.
KSModul* FrontStructure(TWnd* w) {
  if (auto* s = dynamic_cast<TStructWnd*>(w)) return s->GetStructure();
  if (auto* p = dynamic_cast<TPanelWnd*>(w)) return p->GetStructure();
  return nullptr;
}

// The middle of a view on its window's canvas.
QPoint Centre(IModelView* view) {
  auto* v = dynamic_cast<TTView*>(view);
  if (!v) return QPoint(-1, -1);
  TPnt offset;
  v->GetRoot(&offset);
  const TArea a = v->GetArea();
  return QPoint(offset.X() + (a.Left() + a.Right()) / 2, offset.Y() + (a.Top() + a.Bottom()) / 2);
}

void Mouse(TWnd* w, QEvent::Type type, QPoint at, Qt::MouseButton button) {
  QWidget* vp = w->GetDWnd()->viewport();
  QMouseEvent e(type, QPointF(at), QPointF(vp->mapToGlobal(at)), button,
                type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button), Qt::NoModifier);
  QApplication::sendEvent(vp, &e);
}

void Click(TWnd* w, QPoint at, Qt::MouseButton button) {
  Mouse(w, QEvent::MouseButtonPress, at, button);
  Mouse(w, QEvent::MouseButtonRelease, at, button);
  Settle();
}

// A place of the window's canvas that no view covers.
QPoint EmptyPlace(TWnd* w) {
  const QSize size = w->GetDWnd()->viewport()->size();
  for (int y = 8; y < size.height(); y += 8)
    for (int x = size.width() / 2; x < size.width(); x += 8) {
      bool covered = false;
      for (TTView* v = w->FirstChild(); v && !covered; v = v->NextSibling()) {
        TPnt offset;
        v->GetRoot(&offset);
        const TArea a = v->GetArea();
        covered = x >= offset.X() + a.Left() - 4 && x <= offset.X() + a.Right() + 4 && y >= offset.Y() + a.Top() - 4 &&
                  y <= offset.Y() + a.Bottom() + 4;
      }
      if (!covered) return QPoint(x, y);
    }
  return QPoint(-1, -1);
}

// A right click on an empty place of the structure window in front, and
// the items of its pop-up menu chosen one after another, as a person opens
// each sub-menu and clicks the last item.
void ChoosePopup(const std::string& path) {
  TWnd* w = FrontWindow();
  const QPoint at = w ? EmptyPlace(w) : QPoint(-1, -1);
  if (at.x() < 0) {
    Say("no empty place");
    return;
  }
  Click(w, at, Qt::RightButton);
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  QMenu* popup = menu;
  for (size_t from = 0; menu;) {
    const size_t bar = path.find('|', from);
    const std::string item = path.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
    emit menu->aboutToShow();
    QAction* found = nullptr;
    for (QAction* a : menu->actions())
      if (!a->isSeparator() && a->text().remove('&').toStdString() == item) found = a;
    if (!found) {
      Say("no item " + item);
      break;
    }
    if (bar == std::string::npos) {
      found->trigger();
      break;
    }
    menu = found->menu();
    from = bar + 1;
  }
  if (!popup) Say("no pop-up menu");
  else if (popup->isVisible()) popup->close();
  Settle();
}

// The control box's snapshot list, snapshot `number` (counted from 1, as
// the list shows it) chosen.
void ChooseSnapshot(int number) {
  auto* box = dynamic_cast<TCtrlBox*>(app->GetCtrlBox());
  auto* list = box ? qobject_cast<QComboBox*>(box->GetDToolWnd()->FindControl(boxid::kSnapList)) : nullptr;
  const QString entry = QString::number(number) + " - ";
  for (int i = 0; list && i < list->count(); ++i)
    if (list->itemText(i).startsWith(entry)) {
      list->setCurrentIndex(i);
      emit list->activated(i);
      Settle();
      return;
    }
  Say("no snapshot " + std::to_string(number));
}

// The stand-in MIDI system and its one input, when the test asks for them.
platform::FakeMidis* midiPorts = nullptr;
int32_t midiIn = -1;

void SendMidi(const std::string& hex) {
  std::vector<uint8_t> bytes;
  size_t at = 0;
  while (at < hex.size()) {
    size_t used = 0;
    bytes.push_back(uint8_t(std::stoul(hex.substr(at), &used, 16)));
    at += used;
  }
  auto* midi = dynamic_cast<TMultiMediaMidi*>(app->GetEnsemble()->GetMidi());
  if (!midiPorts || !midi || !midiPorts->Inject(midiIn, bytes) || !midi->SyncMessages()) {
    Say("no midi");
    return;
  }
  Settle();
}

// Runs the actions until "quit" or the end of the input.
void RunActions() {
  Say("ready");
  std::string line;
  while (std::getline(std::cin, line)) {
    const std::string word = line.substr(0, line.find(' '));
    const std::string rest = line.size() > word.size() ? line.substr(word.size() + 1) : std::string();
    if (word == "answer") {
      host.answers.push_back(std::atoi(rest.c_str()));
    } else if (word == "open") {
      host.files.push_back(rest);
      Choose(cmd::kOpen);
    } else if (word == "insert") {
      ActivateTopStructure();
      Choose(cmd::kInsertSawtooth);
    } else if (word == "undo") {
      Choose(cmd::kUndo);
    } else if (word == "redo") {
      Choose(cmd::kRedo);
    } else if (word == "save") {
      Choose(cmd::kSaveEnsemble);
    } else if (word == "prefs") {
      const size_t bar = rest.find('|'), second = rest.find('|', bar + 1);
      SetPreference(rest.substr(0, bar), std::atoi(rest.substr(bar + 1, second - bar - 1).c_str()),
                    rest.substr(second + 1));
    } else if (word == "started") {
      if (!RunUntil([] { return GetStartDlg() == nullptr; })) Say("the start picture stands");
      Settle(); // what its going has posted
    } else if (word == "settle") {
      // The loop waits on this input between actions, so the program's
      // timer runs only here and while an action runs.
      const KUndo& undo = app->GetEnsemble()->GetFiles()->GetUndo();
      if (undo.IsStatePending() && undo.IsMidway()) Say("under way");
      else if (!RunUntil([&undo] { return !undo.IsStatePending(); })) Say("not settled");
    } else if (word == "menu") {
      Choose(std::atoi(rest.c_str()));
    } else if (word == "file") {
      host.files.push_back(rest);
    } else if (word == "escape") {
      host.ownDialog = true;
      Choose(std::atoi(rest.c_str()));
      if (host.ownDialog) Say("no file dialog");
      host.ownDialog = false;
    } else if (word == "structure") {
      KSModul* m = rest.empty() ? Top() : Child(Top(), rest);
      if (!m) {
        Say("no module " + rest);
      } else {
        m->OpenStructure();
        Settle();
        Activate(dynamic_cast<TWnd*>(m->GetStructWnd()));
      }
    } else if (word == "panel") {
      ActivateTopStructure();
      Choose(cmd::kGotoPanel);
      Activate(dynamic_cast<TWnd*>(Top()->GetPanelWnd()));
    } else if (word == "click") {
      TWnd* w = FrontWindow();
      KSModul* m = Child(FrontStructure(w), rest);
      IModelView* view = nullptr;
      if (auto* panel = dynamic_cast<TPanelWnd*>(w); m && panel)
        view = panel->IsEnsemblePanel() ? m->GetEnsCtrlView() : m->GetInstrCtrlView();
      else if (m)
        view = m->GetBoxView();
      if (!view) Say("no view of " + rest + " in the window in front");
      else Click(w, Centre(view), Qt::LeftButton);
    } else if (word == "popup") {
      ChoosePopup(rest);
    } else if (word == "snapshot") {
      ChooseSnapshot(std::atoi(rest.c_str()));
    } else if (word == "midi") {
      SendMidi(rest);
    } else if (word == "place") {
      int x = 0, y = 0, w = 0, h = 0;
      if (std::sscanf(rest.c_str(), "%d %d %d %d", &x, &y, &w, &h) != 4) {
        Say("unknown " + line);
      } else {
        QMainWindow* frame = GetDApp()->MainFrame();
        frame->move(x, y);
        frame->resize(w, h);
        if (!RunUntil([&] { return frame->pos() == QPoint(x, y) && frame->size() == QSize(w, h); }))
          Say("not placed");
      }
    } else if (word == "geometry") {
      const QMainWindow* frame = GetDApp()->MainFrame();
      Say("geometry " + std::to_string(frame->pos().x()) + " " + std::to_string(frame->pos().y()) + " " +
          std::to_string(frame->width()) + " " + std::to_string(frame->height()));
    } else if (word == "recent") {
      // The items between the File menu's recent-files separator and Exit.
      std::string texts;
      for (int32_t i = 0; i < recent::kMaxEntries; ++i)
        if (QAction* a = ActionOf(GetDApp()->MainFrame()->menuBar(), recent::kFirstEntryId + i)) {
          if (!texts.empty()) texts += '|';
          texts += a->text().toStdString();
        }
      Say("recent " + texts);
    } else if (word == "modules") {
      std::string labels;
      for (int32_t i = 0; i < Top()->GetChildCount(); ++i)
        labels += std::string(i ? "," : "") + Top()->GetChild(i)->GetLabel().CStr();
      Say("modules " + labels);
    } else if (word == "step") {
      KSModul* m = Child(Top(), rest);
      Say(m ? "step " + std::to_string(m->GetControlStep()) : "no module " + rest);
    } else if (word == "title") {
      Say("title " + GetDApp()->MainFrame()->windowTitle().toStdString());
    } else if (word == "port") {
      IAudioInOut* audio = app->GetEnsemble()->GetAudio();
      std::string port = audio ? AudioPortName(audio->GetType()).Std() : std::string();
      if (auto* sound = dynamic_cast<TMultiMedia*>(audio)) port += " " + sound->GetOutPortName(sound->GetOutPort()).Std();
      Say("port " + port);
    } else if (word == "sounds") {
      // Each sampler's sounds: the length of what was read and its file.
      const std::function<void(KSModul*)> walk = [&](KSModul* m) {
        if (IAudioFileMap* map = m->GetSampleMap())
          for (int32_t i = 0; i < map->GetCount(); ++i) {
            IAudioFileBuf* sound = map->GetAt(i)->GetSoundFile();
            if (!sound) continue;
            const bool loaded = sound->GetState() == soundstate::Loaded;
            Say("sound " + (loaded ? std::to_string(sound->GetSampleBuf()->GetLength()) : std::string("missing")) +
                " " + sound->GetFileName()->GetPath().Std());
          }
        for (int32_t i = 0; i < m->GetChildCount(); ++i) walk(m->GetChild(i));
      };
      walk(Top());
    } else if (word == "path") {
      Say("path " + app->GetEnsemblePath().Std());
    } else if (word == "kill-at") {
      const size_t blank = rest.find(' ');
      platform::SetKillingFolder(rest.substr(blank + 1), std::atoll(rest.substr(0, blank).c_str()));
    } else if (word == "folder") {
      Say("folder " + std::string(app->GetEnsemble()->GetFiles()->GetUndo().RunFolder().CStr()));
    } else if (word == "quit") {
      Say("done");
      app->Quit();
      return;
    } else if (word == "exit") {
      exiting = true;
      Choose(cmd::kExit);
      return;
    } else {
      Say("unknown " + line);
    }
    Say("done");
  }
  app->Quit();
}

} // namespace

int main(int argc, char** argv) {
  std::vector<char*> program{argv[0]};
  bool words = false;
  for (int i = 1; i < argc; ++i) {
    if (!words && std::string(argv[i]) == "--") words = true;
    else if (words) program.push_back(argv[i]);
    else host.answers.push_back(std::atoi(argv[i]));
  }
  // The MIDI system at the device edge: a stand-in with one input port.
  platform::FakeMidis ports;
  if (const char* name = std::getenv("QV_COPY_MIDI_IN")) {
    midiIn = ports.AddInput(name);
    midiPorts = &ports;
    platform::SetMidiSystem(&ports);
  }
  const int ended = sky::RunMain(int(program.size()), program.data(), [] {
    // The program's main shows real boxes; this copy tells and answers them.
    platform::SetHost(&host);
    IApp* made = CreateApplication();
    app = dynamic_cast<TVolteon*>(made);
    QTimer::singleShot(0, RunActions);
    return made;
  });
  if (exiting) Say("done");
  return ended;
}
