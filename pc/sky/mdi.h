// The main window and its MDI client, document frames and the routing of
// commands and keys to the application.
#pragma once

#include "pc/sky/menu.h"
#include "pc/sky/wnd.h"

#include <QApplication>
#include <QFont>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>

#include <functional>
#include <map>
#include <optional>
#include <set>

class QKeyEvent;
class QTimer;

// A box of controls (a tool window) whose control commands
// (cmd::kControlFirst to kControlLast) the client runs. The boxes register
// themselves while they live; the first one that holds a control answers for
// its id.
class IControlBox {
public:
  virtual bool HasControl(int32_t id) const = 0;
  virtual bool IsControlEnabled(int32_t id) const = 0;
  // The control's command as a click on it runs it: only while the control
  // is enabled. False when the control is disabled (nothing runs).
  virtual bool RunControl(int32_t id) = 0;

protected:
  ~IControlBox() = default;
};
void AddControlBox(IControlBox* box);
void RemoveControlBox(IControlBox* box);
// The first registered box holding a control of this id; null when none.
IControlBox* ControlBoxOf(int32_t id);

// Commands the framework answers itself.
namespace cmd {
constexpr int32_t kExit = 24310;
constexpr int32_t kCascade = 24361;
constexpr int32_t kTile = 24362;
constexpr int32_t kArrangeIcons = 24363;
constexpr int32_t kCloseAll = 24364;
// The Window menu's list of the open windows, one id each, in the order
// they were opened.
constexpr int32_t kWindowListFirst = 24400, kWindowListLast = 24499;
} // namespace cmd

// The main window's client: holds the document frames, routes commands and
// their enabling to the document window that is active and to the
// application, and passes keys to the application.
class DMDIClient : public QMdiArea {
public:
  DMDIClient();
  ~DMDIClient() override;

  // A command from a menu, shortcut, tool bar or another window: it goes to
  // the one that answers for it, as Query asks them: the active document
  // window, the tool box whose control has the id, the application.
  void Command(int32_t id);
  void Query(int32_t id, int& enabled, int& hasCheck, int& checked);
  // The application's own rules (application, control and about commands,
  // window arrangement, exit).
  void AppCommand(int32_t id);
  TCommandState AppQuery(int32_t id);
  // Commands that reached no handler (each is reported on stderr): a menu
  // item shown enabled must never end here.
  int32_t DroppedCount() const { return dropped_; }
  // The canvas of the active document frame, null when none.
  DWnd* ActiveCanvas() const;
  void ArrangeIcons();
  // The document windows the Window menu lists: those shown (minimized
  // ones too), in the order they were opened, as many as it has ids for.
  std::vector<QMdiSubWindow*> ListedWindows() const;
  // The Window menu's items of the listed windows: a number (the first
  // nine with their digit as access key) and the window's caption, each
  // item within the screen in the menu's font: a caption too wide for it
  // shows less of the name, and the window's kind whole.
  std::vector<TMenuEntry> WindowListItems(const QMenu& menu) const;
  // Brings a listed window to the front, back from minimized, with the
  // keyboard.
  void ActivateListed(QMdiSubWindow* w);
  // Every document window shown as a window of its own is moved, and
  // shrunk where it is larger than the area, so that it lies whole in the
  // area: for the windows the start opened before the tool boxes took their
  // room from the area.
  void FitWindowsInView();

  // Every key event of the program passes here before its widget sees it.
  // True when the event is used up (a key of a main-menu item that only
  // the keypad has, which Qt's shortcuts do not see from a real keyboard).
  bool FilterKey(QObject* watched, QEvent* e);

  // The window system repeats a held key as a release and a press carrying
  // one time stamp, and the press may come a little after the release. A
  // release is therefore held back this long, unless another key event
  // comes first, to see whether its press follows (not where the window
  // system was able to send repeats as presses alone).
  static constexpr int kRepeatWaitMs = 60;
  // No keyboard starts repeating a key held shorter than this.
  static constexpr quint64 kShortestRepeatDelayMs = 100;

protected:
  // A larger area gives the windows kept in view their room back.
  void resizeEvent(QResizeEvent* e) override;

private:
  // A key went down or up as a person pressed or let go of it (repeats
  // are gone): the application hears of it, or the keypad runs its item.
  bool KeyPressed(QKeyEvent* e, int code, bool notesAllowed);
  void KeyReleased(int keyClass, int code);
  // A key event where it starts (target): repeats sorted out, the press or
  // release reported. True when it is used up.
  bool TakeKey(QKeyEvent* k, QWidget* target);
  // Every key counts as let go (another program took the keyboard).
  void LetGoOfKeys();
  // The release held back, reported now.
  void ReleaseHeldBack();
  // Shift and Ctrl as a note key's own event has them: a release that never
  // reached the filter (it went to a window a modal dialog blocked) is
  // reported now, and so is a press that was missed.
  void FollowModifiers(Qt::KeyboardModifiers now);
  void Dropped(int32_t id);

  struct TRelease {
    int code = 0, keyClass = 0;
    quint64 stamp = 0;
  };
  std::optional<TRelease> heldBack_;
  bool repeatsWithoutReleases_ = false; // the window system sends no release for a repeat
  QTimer* releaseTimer_ = nullptr;
  std::map<int, quint64> held_; // scan codes reported down, and since when
  std::set<int> keypadHeld_;     // keypad keys whose menu item ran
  quint64 keypadSince_ = 0;
  int32_t dropped_ = 0;
  QObject* keyFilter_ = nullptr;
  QSize room_; // the area's size as last seen
};
DMDIClient* GetMDIClient();

// PC set-1 scan code of a key event (0 when unknown).
int ScanCodeOf(const QKeyEvent* e);

// The main window: menu bar from the main-menu table, the MDI client in the
// middle. Closing asks the application first; destruction saves the placement.
class DMainFrame : public QMainWindow {
public:
  explicit DMainFrame(DMDIClient* client);
  ~DMainFrame() override;
  DMDIClient* Client() const { return client_; }
  void SavePlacement();

protected:
  void closeEvent(QCloseEvent* e) override;
  void moveEvent(QMoveEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

private:
  // Once a window manager has put its frame around the window: a window
  // as large as its screen is made smaller by the frame, so that the frame
  // too lies whole on the screen.
  void KeepFrameOnScreen();
  DMDIClient* client_;
  bool frameSeen_ = false;
};

// The frame of a document window. It exists from the window's constructor
// on; until Create() (and again once the user closed it) placement calls only
// store the values. Sizes are always client sizes: the size of the canvas.
class DDecWnd : public QMdiSubWindow, public IDocFrame {
public:
  static constexpr int32_t kDefaultClientW = 288, kDefaultClientH = 169;
  DDecWnd();
  ~DDecWnd() override;

  void Create() override;
  TPnt GetFramePos() const override;
  void SetFramePos(const TPnt& p, TPlaceKind kind) override;
  TPnt GetClientSize() const override;
  void SetClientSize(const TPnt& s) override;
  void SetIcon(int32_t id) override;
  void SetTitle(const TStr& name, const TStr& kind) override;
  // The title's two parts as shown where there is room: the name (its start
  // and "..." when it is long) and the kind.
  const QString& ShownName() const { return shownName_; }
  const QString& Kind() const { return kind_; }
  // The frame's title is still the one SetTitle made: as much of the name
  // as the title bar has room for, then the kind whole.
  bool ShowsItsTitle() const;
  void BringToTop() override;
  void SetTopmost(int topmost) override;
  DWnd* GetCanvas() const;
  int IsCreated() const { return !notCreated_; }
  bool DetachOwner() override {
    ownerGone_ = true;
    return !closing_;
  }
  // Moves the window into the area and shrinks it to the area where it is
  // larger; a window it moves is placed clear of the other windows' title
  // bars, one already inside the area stays where it is, and so does a
  // maximized or minimized window. Its stored place and size stay as they
  // were, but for the step clear of the title bars that a window still at
  // its first place keeps (ShowPlaced).
  void FitInView();
  // The area grew: a window the program moved or shrank to keep it in view
  // goes back towards its stored place and size, as far as they fit.
  void AreaGrew();

protected:
  void changeEvent(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void moveEvent(QMoveEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  // Fits the title again when the bar's width, font or style changes.
  bool event(QEvent* e) override;

private:
  // Sets the title: the name cut to the title bar's room, the kind whole.
  void FitTitle();
  // Neither maximized nor minimized.
  bool IsNormal() const;
  // The frame's rectangle at its stored place and size, no larger than the
  // screens.
  QRect StoredFrame() const;
  // Shows the frame where a rectangle asks, as it is to be seen: exactly
  // there when it lies in the area and its place was kept. Else the program
  // places it: inside the area, as far as it fits, and clear of the other
  // windows' title bars (ClearOfTitleBars). A window at its first place
  // keeps the place it is then shown at, moved by as much as it was moved
  // clear: it stands where the user sees it, there too once it is saved.
  void ShowPlaced(const QRect& wanted);
  // A frame at a rectangle placed by the program stands where it hides no
  // title bar of a window under it, and no window over it hides its own:
  // one title bar lower and to the right, as often as it takes while its
  // own title bar stays in the area. An area without room for that gets
  // the place a title bar's steps from there that leaves the most title
  // bars something to click, and of those the nearest.
  QRect ClearOfTitleBars(const QRect& r) const;
  // Shows the frame at a rectangle of the program's choosing, to keep it in
  // view: the stored place and size stay what they were.
  void ShowAt(const QRect& r);
  // After a move or resize: unless the frame stands where the program put
  // it, the user put it there, and that becomes its stored place and size.
  void FollowUser();
  // Keeps the place and client size of a window shown as a window of its own.
  void RememberNormalPlace();
  int32_t notCreated_ = 1;
  // The place and client size as a window of its own, as it was read or as
  // the user left it: what the window is stored with, also while the
  // program shows it elsewhere to keep it in view.
  TPnt storedPos_;
  TPnt storedSize_{kDefaultClientW, kDefaultClientH};
  // The place the window was given is the first place of its kind, which
  // nobody chose: the program places the window, until it has moved it.
  bool firstPlace_ = false;
  // Where the program last showed the frame of its own accord, until the
  // user moves or sizes it.
  std::optional<QRect> programPlace_;
  int32_t icon_ = -1;
  bool ownerGone_ = false;
  bool closing_ = false; // the user closed it and it is being destroyed
  QString shownName_, kind_;
  QString title_; // the title as fitted last
  // The font the title bar is drawn in: the toolkit's title-bar font until
  // the frame is given a font of its own.
  QFont titleFont_ = QApplication::font("QMdiSubWindowTitleBar");
};

// A new document frame to hand to a TWnd constructor.
QWidget* NewDocumentFrame();

// Told each time the user moves or sizes a document window, never when the
// program does: the place a file stores for it has changed. Empty: no one.
void SetUserPlacedListener(std::function<void()> listener);
