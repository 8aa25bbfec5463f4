#include "pc/sky/mdi.h"

#include "pc/sky/entry.h"
#include "pc/sky/guithread.h"
#include "pc/sky/qtext.h"
#include "pc/sky/screens.h"
#include "platform/guihost.h"
#include "src/base/settings.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QMenuBar>
#include <QMoveEvent>
#include <QPixmap>
#include <QResizeEvent>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionTitleBar>
#include <QTimer>
#include <QWindowStateChangeEvent>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <limits>
#include <map>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace {

DMDIClient* theClient = nullptr;

// Every box of controls that exists, so that a command of one of their
// controls can reach it from a menu or another window. GUI thread only.
std::vector<IControlBox*>& ControlBoxes() {
  static std::vector<IControlBox*> all;
  return all;
}

// A frame without an icon of its own shows none (an empty icon would show
// the toolkit's logo).
QIcon NoIcon() {
  constexpr int kIconSize = 16;
  QPixmap blank(kIconSize, kIconSize);
  blank.fill(Qt::transparent);
  return QIcon(blank);
}

bool InRange(int32_t id, int32_t first, int32_t last) { return id >= first && id <= last; }

// Ids the document window answers itself.
bool WindowCommand(int32_t id) {
  return InRange(id, cmd::kAppFirst, cmd::kAppLast) || id == cmd::kAbout ||
         InRange(id, cmd::kWindowFirst, cmd::kWindowLast) || InRange(id, cmd::kContextFirst, cmd::kContextLast) ||
         InRange(id, cmd::kLibraryFirst, cmd::kLibraryLast);
}

bool ControlCommand(int32_t id) { return InRange(id, cmd::kControlFirst, cmd::kControlLast); }

// PC set-1 scan codes (the low byte; extended keys share it with their twin).
namespace set1 {
constexpr int kEsc = 0x01, kDigit1 = 0x02, kMinus = 0x0C, kEqual = 0x0D, kBackspace = 0x0E, kTab = 0x0F;
constexpr int kBracketLeft = 0x1A, kBracketRight = 0x1B, kEnter = 0x1C, kCtrl = 0x1D;
constexpr int kSemicolon = 0x27, kApostrophe = 0x28, kGrave = 0x29, kLeftShift = 0x2A, kBackslash = 0x2B;
constexpr int kComma = 0x33, kPeriod = 0x34, kSlash = 0x35, kRightShift = 0x36, kAlt = 0x38, kSpace = 0x39;
constexpr int kCapsLock = 0x3A, kF1 = 0x3B, kLastPlain = 0x58;
constexpr int kHome = 0x47, kUp = 0x48, kPageUp = 0x49, kLeft = 0x4B, kRight = 0x4D, kEnd = 0x4F, kDown = 0x50;
constexpr int kPageDown = 0x51, kInsert = 0x52, kDelete = 0x53;
} // namespace set1

// X keycodes are Linux input codes plus 8; the input codes of the plain keys
// are their set-1 codes.
constexpr int kXKeycodeOffset = 8;
int FromInputCode(int code) {
  if (code >= set1::kEsc && code <= set1::kLastPlain) return code;
  static const std::unordered_map<int, int> extended{
      {96, set1::kEnter},  {97, set1::kCtrl},    {98, set1::kSlash},    {100, set1::kAlt},
      {102, set1::kHome},  {103, set1::kUp},     {104, set1::kPageUp},  {105, set1::kLeft},
      {106, set1::kRight}, {107, set1::kEnd},    {108, set1::kDown},    {109, set1::kPageDown},
      {110, set1::kInsert}, {111, set1::kDelete}};
  auto it = extended.find(code);
  return it == extended.end() ? 0 : it->second;
}

int FromQtKey(int key) {
  static const std::unordered_map<int, int> table = [] {
    std::unordered_map<int, int> t;
    const char* rows[] = {"1234567890", "QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
    const int starts[] = {set1::kDigit1, 0x10, 0x1E, 0x2C};
    for (int r = 0; r < 4; ++r)
      for (int i = 0; rows[r][i]; ++i) t[int(rows[r][i])] = starts[r] + i; // Qt's keys of digits and letters are ASCII
    const int shiftedDigits[] = {Qt::Key_Exclam, Qt::Key_At, Qt::Key_NumberSign, Qt::Key_Dollar, Qt::Key_Percent,
                                 Qt::Key_AsciiCircum, Qt::Key_Ampersand, Qt::Key_Asterisk, Qt::Key_ParenLeft,
                                 Qt::Key_ParenRight};
    for (int i = 0; i < 10; ++i) t[shiftedDigits[i]] = set1::kDigit1 + i;
    const std::pair<int, int> rest[] = {
        {Qt::Key_Escape, set1::kEsc}, {Qt::Key_Minus, set1::kMinus}, {Qt::Key_Underscore, set1::kMinus},
        {Qt::Key_Equal, set1::kEqual}, {Qt::Key_Plus, set1::kEqual}, {Qt::Key_Backspace, set1::kBackspace},
        {Qt::Key_Tab, set1::kTab}, {Qt::Key_BracketLeft, set1::kBracketLeft}, {Qt::Key_BraceLeft, set1::kBracketLeft},
        {Qt::Key_BracketRight, set1::kBracketRight}, {Qt::Key_BraceRight, set1::kBracketRight},
        {Qt::Key_Return, set1::kEnter}, {Qt::Key_Enter, set1::kEnter}, {Qt::Key_Control, set1::kCtrl},
        {Qt::Key_Semicolon, set1::kSemicolon}, {Qt::Key_Colon, set1::kSemicolon},
        {Qt::Key_Apostrophe, set1::kApostrophe}, {Qt::Key_QuoteDbl, set1::kApostrophe},
        {Qt::Key_QuoteLeft, set1::kGrave}, {Qt::Key_AsciiTilde, set1::kGrave}, {Qt::Key_Shift, set1::kLeftShift},
        {Qt::Key_Backslash, set1::kBackslash}, {Qt::Key_Bar, set1::kBackslash}, {Qt::Key_Comma, set1::kComma},
        {Qt::Key_Less, set1::kComma}, {Qt::Key_Period, set1::kPeriod}, {Qt::Key_Greater, set1::kPeriod},
        {Qt::Key_Slash, set1::kSlash}, {Qt::Key_Question, set1::kSlash}, {Qt::Key_Alt, set1::kAlt},
        {Qt::Key_Space, set1::kSpace}, {Qt::Key_CapsLock, set1::kCapsLock}, {Qt::Key_Home, set1::kHome},
        {Qt::Key_Up, set1::kUp}, {Qt::Key_PageUp, set1::kPageUp}, {Qt::Key_Left, set1::kLeft},
        {Qt::Key_Right, set1::kRight}, {Qt::Key_End, set1::kEnd}, {Qt::Key_Down, set1::kDown},
        {Qt::Key_PageDown, set1::kPageDown}, {Qt::Key_Insert, set1::kInsert}, {Qt::Key_Delete, set1::kDelete}};
    for (auto [k, c] : rest) t[k] = c;
    for (int i = 0; i < 10; ++i) t[Qt::Key_F1 + i] = set1::kF1 + i;
    return t;
  }();
  auto it = table.find(key);
  return it == table.end() ? 0 : it->second;
}

// Watches the whole program's events for the client, apart from the
// client's own filter of its frames.
class TKeyFilter : public QObject {
public:
  explicit TKeyFilter(DMDIClient* client) : QObject(client), client_(client) {}
  bool eventFilter(QObject* watched, QEvent* e) override { return client_->FilterKey(watched, e); }

private:
  DMDIClient* client_;
};

} // namespace

int ScanCodeOf(const QKeyEvent* e) {
  const QString platform = QGuiApplication::platformName();
  const bool evdev = platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland"));
  if (evdev && e->nativeScanCode() > quint32(kXKeycodeOffset))
    if (int code = FromInputCode(int(e->nativeScanCode()) - kXKeycodeOffset)) return code;
  return FromQtKey(e->key());
}

// ---------------------------------------------------------------- boxes of controls

void AddControlBox(IControlBox* box) { ControlBoxes().push_back(box); }
void RemoveControlBox(IControlBox* box) { std::erase(ControlBoxes(), box); }

IControlBox* ControlBoxOf(int32_t id) {
  for (IControlBox* box : ControlBoxes())
    if (box->HasControl(id)) return box;
  return nullptr;
}

// ---------------------------------------------------------------- MDI client

DMDIClient* GetMDIClient() { return theClient; }

DMDIClient::DMDIClient() {
  QV_ASSERT_GUI_THREAD();
  theClient = this;
  setViewMode(QMdiArea::SubWindowView);
  setBackground(palette().brush(QPalette::Dark));
  TCommandTarget target;
  target.execute = [](int32_t id) {
    if (theClient) theClient->Command(id);
  };
  target.query = [](int32_t id, int& enabled, int& hasCheck, int& checked) {
    if (theClient) theClient->Query(id, enabled, hasCheck, checked);
  };
  SetMainCommandTarget(std::move(target));
  SetAppCommandHandler([](int32_t id) {
    if (theClient) theClient->AppCommand(id);
  });
  SetContextMenuHandler(&sky::ShowContextMenu);
  releaseTimer_ = new QTimer(this);
  releaseTimer_->setSingleShot(true);
  releaseTimer_->setInterval(kRepeatWaitMs);
  QObject::connect(releaseTimer_, &QTimer::timeout, this,
                   [this] { sky::RunEntry(sky::EntryKind::kKey, [this] { ReleaseHeldBack(); }); });
  // Where the X server can send a held key's repeats as presses alone, a
  // release is always a person letting go and none is held back.
  if (auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>())
    repeatsWithoutReleases_ = platform::AskRepeatsWithoutReleases(x11->connection());
  keyFilter_ = new TKeyFilter(this);
  qApp->installEventFilter(keyFilter_);
}

DMDIClient::~DMDIClient() {
  qApp->removeEventFilter(keyFilter_);
  if (theClient == this) {
    theClient = nullptr;
    SetMainCommandTarget({});
    SetAppCommandHandler({});
    SetContextMenuHandler({});
  }
}

DWnd* DMDIClient::ActiveCanvas() const {
  QMdiSubWindow* s = activeSubWindow();
  if (!s) {
    // Without an active frame the focus may still sit in a canvas.
    return dynamic_cast<DWnd*>(QApplication::focusWidget());
  }
  return dynamic_cast<DWnd*>(s->widget());
}

void DMDIClient::Command(int32_t id) {
  QV_ASSERT_GUI_THREAD();
  // A command that fails says why; the program goes on.
  sky::RunEntry(sky::EntryKind::kCommand, [&] {
    if (DWnd* c = ActiveCanvas(); c && WindowCommand(id)) {
      // The application's own ids pass through the window to the
      // application; the window takes the rest only where it answers for
      // them, as in Query.
      if (InRange(id, cmd::kAppFirst, cmd::kAppLast) || id == cmd::kAbout || c->QueryCommand(id).handled) {
        c->CommandMessage(id);
        return;
      }
    }
    if (ControlCommand(id))
      if (IControlBox* box = ControlBoxOf(id)) {
        if (!box->RunControl(id)) Dropped(id);
        return;
      }
    AppCommand(id);
  });
}

void DMDIClient::Dropped(int32_t id) {
  ++dropped_;
  std::fprintf(stderr, "command %d reached no handler\n", int(id));
}

void DMDIClient::Query(int32_t id, int& enabled, int& hasCheck, int& checked) {
  TCommandState s;
  if (DWnd* c = ActiveCanvas()) s = c->QueryCommand(id);
  if (!s.handled && ControlCommand(id))
    if (IControlBox* box = ControlBoxOf(id)) {
      // A tool-box button is there to be clicked while it is enabled.
      s.handled = 1;
      s.enabled = box->IsControlEnabled(id) ? 1 : 0;
    }
  if (!s.handled) s = AppQuery(id);
  enabled = s.enabled;
  hasCheck = s.hasCheck;
  checked = s.checked;
}

void DMDIClient::AppCommand(int32_t id) {
  QV_ASSERT_GUI_THREAD();
  IShellApp* app = GetShellApp();
  TTView* view = app ? app->GetAppView() : nullptr;
  if (InRange(id, cmd::kAppFirst, cmd::kAppLast) || ControlCommand(id)) {
    int enabled = 0;
    if (!view || !view->IsEnabled(id, enabled)) {
      Dropped(id);
    } else {
      TUpdateBracket bracket;
      view->Execute(id);
    }
  } else if (id == cmd::kAbout) {
    if (app) {
      TUpdateBracket bracket;
      app->About();
    }
  } else if (id == cmd::kExit) {
    window()->close();
  } else if (id == cmd::kTile) {
    tileSubWindows();
  } else if (id == cmd::kCascade) {
    cascadeSubWindows();
  } else if (id == cmd::kArrangeIcons) {
    ArrangeIcons();
  } else if (id == cmd::kCloseAll) {
    closeAllSubWindows();
  } else if (InRange(id, cmd::kWindowListFirst, cmd::kWindowListLast)) {
    const std::vector<QMdiSubWindow*> listed = ListedWindows();
    const size_t n = size_t(id - cmd::kWindowListFirst);
    if (n < listed.size()) ActivateListed(listed[n]);
    else Dropped(id);
  } else {
    Dropped(id);
  }
}

TCommandState DMDIClient::AppQuery(int32_t id) {
  TCommandState s;
  IShellApp* app = GetShellApp();
  TTView* view = app ? app->GetAppView() : nullptr;
  if (InRange(id, cmd::kAppFirst, cmd::kAppLast) || InRange(id, cmd::kControlFirst, cmd::kControlLast)) {
    if (view) s.handled = view->IsEnabled(id, s.enabled);
  } else if (id == cmd::kAbout || id == cmd::kExit) {
    s.handled = s.enabled = 1;
  } else if (id == cmd::kTile || id == cmd::kCascade || id == cmd::kCloseAll) {
    s.handled = 1;
    s.enabled = !subWindowList().isEmpty();
  } else if (id == cmd::kArrangeIcons) {
    s.handled = 1;
    for (QMdiSubWindow* w : subWindowList())
      if (w->isMinimized()) s.enabled = 1;
  } else if (InRange(id, cmd::kWindowListFirst, cmd::kWindowListLast)) {
    const std::vector<QMdiSubWindow*> listed = ListedWindows();
    const size_t n = size_t(id - cmd::kWindowListFirst);
    if (n < listed.size()) {
      s.handled = s.enabled = s.hasCheck = 1;
      s.checked = listed[n] == currentSubWindow() ? 1 : 0;
    }
  }
  return s;
}

std::vector<QMdiSubWindow*> DMDIClient::ListedWindows() const {
  std::vector<QMdiSubWindow*> listed;
  constexpr size_t kMost = size_t(cmd::kWindowListLast - cmd::kWindowListFirst + 1);
  for (QMdiSubWindow* w : subWindowList(QMdiArea::CreationOrder))
    if (!w->isHidden() && listed.size() < kMost) listed.push_back(w);
  return listed;
}

std::vector<TMenuEntry> DMDIClient::WindowListItems(const QMenu& menu) const {
  constexpr int kNumbered = 9; // the digits 1 to 9 choose a window at once
  std::vector<TMenuEntry> items;
  const std::vector<QMdiSubWindow*> listed = ListedWindows();
  const int room = MenuTextRoom(menu);
  for (size_t i = 0; i < listed.size(); ++i) {
    const int number = int(i) + 1;
    const QString before = QStringLiteral("%1%2 ").arg(number <= kNumbered ? "&" : "").arg(number);
    // A frame titled by a name and a kind keeps the kind whole.
    auto* frame = dynamic_cast<const DDecWnd*>(listed[i]);
    if (frame && !frame->ShowsItsTitle()) frame = nullptr;
    const QString name = frame ? frame->ShownName() : listed[i]->windowTitle();
    const QString kind = frame ? frame->Kind() : QString();
    const QString text = FitItemText(menu.font(), room, before, name, kind);
    items.push_back(MenuCommand(sky::FromQString(text), cmd::kWindowListFirst + int32_t(i)));
  }
  return items;
}

void DMDIClient::ActivateListed(QMdiSubWindow* w) {
  if (!w) return;
  if (w->isMinimized()) w->showNormal();
  w->raise();
  setActiveSubWindow(w);
  // The chosen window takes the keyboard, as a click into it gives it.
  if (QWidget* canvas = w->widget()) canvas->setFocus(Qt::OtherFocusReason);
}

void DMDIClient::FitWindowsInView() {
  for (QMdiSubWindow* w : subWindowList())
    if (auto* frame = dynamic_cast<DDecWnd*>(w)) frame->FitInView();
}

void DMDIClient::resizeEvent(QResizeEvent* e) {
  QMdiArea::resizeEvent(e);
  const QSize before = room_, now = viewport()->size();
  room_ = now;
  // Only a larger area gives the windows kept in view their room back; a
  // smaller one leaves every window where it stands.
  if (before.isValid() && now != before && now.width() >= before.width() && now.height() >= before.height())
    for (QMdiSubWindow* w : subWindowList())
      if (auto* frame = dynamic_cast<DDecWnd*>(w)) frame->AreaGrew();
}

void DMDIClient::ArrangeIcons() {
  // Minimised frames in rows along the bottom edge, left to right.
  int x = 0, row = 1;
  for (QMdiSubWindow* w : subWindowList()) {
    if (!w->isMinimized()) continue;
    const QSize s = w->size();
    if (x > 0 && x + s.width() > viewport()->width()) {
      x = 0;
      ++row;
    }
    w->move(x, viewport()->height() - row * s.height());
    x += s.width();
  }
}

namespace {

int KeyClassOf(const QKeyEvent* e) {
  return e->key() == Qt::Key_Shift ? keyclass::kShift : e->key() == Qt::Key_Control ? keyclass::kCtrl : keyclass::kOther;
}

// The key a main-menu item names "Num 0" to "Num 9": the keypad's digit.
// With Num Lock off the keypad's 0 is its Insert, which nothing else in
// the program uses, so it stays the keypad's 0 (the other keypad keys are
// then the arrows and pages the windows step with).
std::optional<QKeySequence> KeypadItemKey(const QKeyEvent* e) {
  if (!(e->modifiers() & Qt::KeypadModifier)) return std::nullopt;
  int digit = -1;
  if (e->key() >= Qt::Key_0 && e->key() <= Qt::Key_9) digit = e->key() - Qt::Key_0;
  else if (e->key() == Qt::Key_Insert) digit = 0;
  if (digit < 0) return std::nullopt;
  const Qt::KeyboardModifiers others =
      e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  return QKeySequence(QKeyCombination(others | Qt::KeypadModifier, Qt::Key(Qt::Key_0 + digit)));
}

} // namespace

bool DMDIClient::KeyPressed(QKeyEvent* e, int code, bool notesAllowed) {
  // The keypad's keys of main-menu items act wherever the main window has
  // the keyboard, but not in a field that takes typing.
  if (std::optional<QKeySequence> key = KeypadItemKey(e)) {
    QWidget* target = qobject_cast<QWidget*>(QApplication::focusObject());
    if (!target) target = QApplication::activeWindow();
    const bool typing = target && target->testAttribute(Qt::WA_InputMethodEnabled);
    auto* menu = dynamic_cast<DMenu*>(GetMainMenu());
    if (target && target->window() == window() && !typing && menu) {
      if (keypadHeld_.insert(code).second) {
        keypadSince_ = e->timestamp();
        menu->RunKey(*key);
      }
      return true;
    }
  }
  const int keyClass = KeyClassOf(e);
  if (code == 0) return false;
  if (keyClass == keyclass::kOther && !notesAllowed) return false;
  if (keyClass == keyclass::kOther) FollowModifiers(e->modifiers());
  if (!held_.emplace(code, quint64(e->timestamp())).second) return false; // already down: a repeat
  if (IShellApp* app = GetShellApp()) app->KeyChange(keyClass, code, 1);
  return false;
}

void DMDIClient::KeyReleased(int keyClass, int code) {
  if (keypadHeld_.erase(code)) return;
  if (!held_.erase(code)) return; // its press was never reported
  if (IShellApp* app = GetShellApp()) app->KeyChange(keyClass, code, 0);
}

void DMDIClient::ReleaseHeldBack() {
  releaseTimer_->stop();
  if (std::optional<TRelease> r = std::exchange(heldBack_, std::nullopt)) KeyReleased(r->keyClass, r->code);
}

void DMDIClient::FollowModifiers(Qt::KeyboardModifiers now) {
  struct Modifier {
    Qt::KeyboardModifier flag;
    int keyClass;
    int codes[2];
  };
  static const Modifier modifiers[] = {{Qt::ShiftModifier, keyclass::kShift, {set1::kLeftShift, set1::kRightShift}},
                                       {Qt::ControlModifier, keyclass::kCtrl, {set1::kCtrl, set1::kCtrl}}};
  IShellApp* app = GetShellApp();
  for (const Modifier& m : modifiers) {
    const bool down = now.testFlag(m.flag);
    bool held = false;
    for (int code : m.codes) {
      if (!held_.count(code)) continue;
      held = true;
      if (down) continue;
      held_.erase(code);
      if (app) app->KeyChange(m.keyClass, code, 0);
    }
    if (down && !held) {
      held_.emplace(m.codes[0], 0);
      if (app) app->KeyChange(m.keyClass, m.codes[0], 1);
    }
  }
}

bool DMDIClient::FilterKey(QObject* watched, QEvent* e) {
  switch (e->type()) {
  case QEvent::KeyPress:
  case QEvent::KeyRelease: {
    // A key event travels from the focus widget up to its parents; it is
    // taken once, where it starts.
    QWidget* target = QApplication::activePopupWidget(); // an open menu takes the keys
    if (!target) target = QWidget::keyboardGrabber();
    if (!target) target = QApplication::focusWidget();
    if (!target) target = QApplication::activeWindow();
    if (watched != target) break;
    bool used = false;
    sky::RunEntry(sky::EntryKind::kKey, [&] { used = TakeKey(static_cast<QKeyEvent*>(e), target); });
    return used;
  }
  case QEvent::ApplicationDeactivate:
    // Releases never arrive while another program has the keyboard.
    if (watched == qApp) sky::RunEntry(sky::EntryKind::kKey, [this] { LetGoOfKeys(); });
    break;
  default: break;
  }
  return false;
}

bool DMDIClient::TakeKey(QKeyEvent* k, QWidget* target) {
  const bool keypadItem = KeypadItemKey(k).has_value();
  // A repeat of a held key changes nothing: not what the application
  // hears, not the state of a keypad key's item.
  if (k->isAutoRepeat()) return keypadItem && keypadHeld_.count(ScanCodeOf(k));
  const int code = ScanCodeOf(k);
  // Events of the window system carry its time; synthetic ones none.
  const quint64 stamp = k->timestamp();
  if (k->type() == QEvent::KeyPress) {
    if (heldBack_ && heldBack_->code == code && heldBack_->stamp == stamp && stamp != 0) {
      // The release held back and this press are one repeat: the key is
      // still held.
      heldBack_.reset();
      releaseTimer_->stop();
      return keypadHeld_.count(code) != 0;
    }
    ReleaseHeldBack();
    const bool notes = target == this || target == viewport() || dynamic_cast<DWnd*>(target) ||
                       qobject_cast<QMdiSubWindow*>(target);
    return KeyPressed(k, code, notes);
  }
  ReleaseHeldBack();
  const bool used = keypadHeld_.count(code) != 0;
  // Only a key held longer than the shortest auto-repeat delay can be
  // repeating; a short note ends at once.
  auto down = held_.find(code);
  const quint64 since = down != held_.end() ? down->second : keypadHeld_.count(code) ? keypadSince_ : 0;
  if (!repeatsWithoutReleases_ && stamp != 0 && since != 0 && stamp - since >= kShortestRepeatDelayMs) {
    heldBack_ = TRelease{code, KeyClassOf(k), stamp};
    releaseTimer_->start();
  } else {
    KeyReleased(KeyClassOf(k), code);
  }
  return used;
}

void DMDIClient::LetGoOfKeys() {
  heldBack_.reset();
  releaseTimer_->stop();
  keypadHeld_.clear();
  std::map<int, quint64> held;
  held.swap(held_);
  if (IShellApp* app = GetShellApp())
    for (const auto& [code, since] : held)
      app->KeyChange(code == set1::kLeftShift || code == set1::kRightShift ? keyclass::kShift
                     : code == set1::kCtrl                                  ? keyclass::kCtrl
                                                                            : keyclass::kOther,
                     code, 0);
}

// ---------------------------------------------------------------- main frame

DMainFrame::DMainFrame(DMDIClient* client) : client_(client) {
  setCentralWidget(client);
  auto* m = new DMenu(menuBar(), sky::kMainMenuId);
  // The Window menu lists the open windows below its own items.
  QPointer<DMDIClient> area(client);
  m->SetItemList(cmd::kCloseAll, [area](const QMenu& menu) {
    return area ? area->WindowListItems(menu) : std::vector<TMenuEntry>{};
  });
  SetMainMenu(m);
}

DMainFrame::~DMainFrame() {
  SavePlacement();
  if (IMenu* m = GetMainMenu()) {
    auto* d = dynamic_cast<DMenu*>(m);
    if (d && d->Menu() == menuBar()) {
      SetMainMenu(nullptr);
      delete d;
    }
  }
}

void DMainFrame::SavePlacement() {
  // Position and size as move() and resize() take them back: one place,
  // never this window's left edge with another copy's width.
  TSettingsGroup place;
  WriteSettingInt(setting::MainX, uint32_t(pos().x()));
  WriteSettingInt(setting::MainY, uint32_t(pos().y()));
  WriteSettingInt(setting::MainW, uint32_t(width()));
  WriteSettingInt(setting::MainH, uint32_t(height()));
}

void DMainFrame::moveEvent(QMoveEvent* e) {
  QMainWindow::moveEvent(e);
  KeepFrameOnScreen();
}

void DMainFrame::resizeEvent(QResizeEvent* e) {
  QMainWindow::resizeEvent(e);
  KeepFrameOnScreen();
}

void DMainFrame::KeepFrameOnScreen() {
  if (frameSeen_ || !isVisible()) return;
  const QRect frame = frameGeometry(), client = geometry();
  if (frame == client) return; // no frame around it (yet)
  frameSeen_ = true;
  const QScreen* s = screen();
  if (!s) return;
  const QRect room = s->availableGeometry();
  QRect fitted = frame;
  if (frame.width() > room.width()) fitted.setRect(room.left(), fitted.top(), room.width(), fitted.height());
  if (frame.height() > room.height()) fitted.setRect(fitted.left(), room.top(), fitted.width(), room.height());
  if (fitted == frame) return;
  resize(client.size() - (frame.size() - fitted.size()));
  move(fitted.topLeft()); // the frame's place
}

void DMainFrame::closeEvent(QCloseEvent* e) {
  IShellApp* app = GetShellApp();
  // Asking may fail (a save that cannot be written): the window stays, and
  // with it what the user has not saved.
  bool may = true;
  if (app && !sky::RunEntry(sky::EntryKind::kClose, [&] { may = app->MayClose() != 0; })) may = false;
  if (!may) {
    e->ignore();
    return;
  }
  e->accept();
  if (app) app->Quit();
}

// ---------------------------------------------------------------- document frames

namespace {
// The frame around a client size, never smaller than the user could make
// it with the mouse: its title bar shows whole, to grab it by, whatever
// size it was given.
QSize FrameSize(const QMdiSubWindow& frame, const TPnt& client) {
  const QMargins m = frame.contentsMargins();
  return QSize(client.X() + m.left() + m.right(), client.Y() + m.top() + m.bottom()).expandedTo(frame.minimumSizeHint());
}
// A frame's rectangle moved into an area of a size, as far as it fits:
// its title bar lies inside the area, and as much of the rest as there is
// room for.
QRect MovedInto(QRect r, const QSize& room) {
  r.moveTo(std::clamp(r.x(), 0, std::max(0, room.width() - r.width())),
           std::clamp(r.y(), 0, std::max(0, room.height() - r.height())));
  return r;
}
// The style's description of a frame's title bar, as the frame lays it out
// and draws it, at a width.
QStyleOptionTitleBar TitleBarOption(const QMdiSubWindow& frame, int width) {
  QStyleOptionTitleBar bar;
  bar.initFrom(&frame);
  bar.subControls = QStyle::SC_All;
  bar.titleBarFlags = frame.windowFlags();
  bar.titleBarState = frame.windowState();
  const int border = frame.style()->styleHint(QStyle::SH_TitleBar_NoBorder, &bar, &frame) ? 0 : 4;
  bar.rect = QRect(border, border, width - 2 * border, frame.style()->pixelMetric(QStyle::PM_TitleBarHeight, &bar, &frame));
  return bar;
}
// Where a click on a frame's title bar brings the frame to the front, the
// frame standing at a rectangle: its caption, between the icon and the
// buttons.
QRect CaptionAt(const QMdiSubWindow& frame, const QRect& at) {
  const QStyleOptionTitleBar bar = TitleBarOption(frame, at.width());
  return frame.style()->subControlRect(QStyle::CC_TitleBar, &bar, QStyle::SC_TitleBarLabel, &frame).translated(at.topLeft());
}
// A frame's title bar where it stands (a minimized frame is nothing else).
QRect TitleBarOf(const QMdiSubWindow& frame) {
  return QRect(frame.pos(), QSize(frame.width(), frame.isMinimized() ? frame.height() : frame.contentsMargins().top()));
}
} // namespace

QWidget* NewDocumentFrame() { return new DDecWnd; }

DDecWnd::DDecWnd() {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowIcon(NoIcon());
  hide();
}

DDecWnd::~DDecWnd() {
  if (!notCreated_ || ownerGone_) return;
  // The user closed the frame: the window view goes, and with it its
  // canvas. The view goes first, so that it can store where it was shown
  // (its place, size and scroll position) for the next time it opens.
  closing_ = true;
  DWnd* canvas = GetCanvas();
  TWnd* owner = canvas ? canvas->Root() : nullptr;
  if (!owner) {
    delete canvas;
    return;
  }
  TUpdateBracket bracket;
  delete owner;
}

DWnd* DDecWnd::GetCanvas() const { return findChild<DWnd*>(); }

void DDecWnd::Create() {
  QV_ASSERT_GUI_THREAD();
  if (!notCreated_) return;
  DWnd* canvas = GetCanvas();
  if (canvas && widget() != canvas) setWidget(canvas);
  if (!mdiArea() && GetMDIClient()) GetMDIClient()->addSubWindow(this);
  if (icon_ >= 0) SetIcon(icon_);
  notCreated_ = 0;
  // Its place and size as a window of its own are set before it shows:
  // while the area shows a maximized window, the area shows this one
  // maximized too, and what it was given here is what it takes back when
  // it is restored. A maximized window resized afterwards would keep its
  // state but not its size (half drawn, without a title bar).
  ensurePolished();
  // A new window opens where it can be seen: its title bar inside the MDI
  // area, as much of it as fits, whatever place was stored for it. A kept
  // place stays, for the file and for a larger area.
  ShowPlaced(StoredFrame());
  show();
}

bool DDecWnd::IsNormal() const { return !(windowState() & (Qt::WindowMaximized | Qt::WindowMinimized)); }

QRect DDecWnd::StoredFrame() const {
  QRect r(QPoint(storedPos_.X(), storedPos_.Y()), FrameSize(*this, storedSize_));
  // No larger than the screens span: a larger window shows nothing more
  // and only costs memory.
  if (const QRect span = sky::ScreensSpan(); !span.isEmpty()) r.setSize(r.size().boundedTo(span.size()));
  return r;
}

void DDecWnd::ShowPlaced(const QRect& wanted) {
  const QWidget* port = mdiArea() ? mdiArea()->viewport() : nullptr;
  if (!port || port->width() <= 0 || port->height() <= 0) {
    ShowAt(wanted);
    return;
  }
  const QRect in = MovedInto(wanted, port->size());
  if (in == wanted && !firstPlace_) {
    ShowAt(in);
    return;
  }
  const QRect placed = ClearOfTitleBars(in);
  if (firstPlace_ && placed.topLeft() != in.topLeft()) {
    const QPoint by = placed.topLeft() - in.topLeft();
    storedPos_ = TPnt(storedPos_.X() + by.x(), storedPos_.Y() + by.y());
    firstPlace_ = false;
  }
  ShowAt(placed);
}

QRect DDecWnd::ClearOfTitleBars(const QRect& r) const {
  QMdiArea* area = mdiArea();
  const QWidget* port = area ? area->viewport() : nullptr;
  const int step = contentsMargins().top(); // the title bar
  if (!port || step <= 0) return r;
  const QRect room = port->rect();
  // The title bars and captions of the windows under this one, and the
  // frames of those over it, as far as the area shows them. While this one
  // is not shown yet, every other window is under it: it opens in front.
  struct TBar {
    QRect bar, caption;
  };
  std::vector<TBar> under;
  std::vector<QRect> over;
  bool above = false;
  for (const QMdiSubWindow* o : area->subWindowList(QMdiArea::StackingOrder)) {
    if (o == this) {
      above = isVisible();
      continue;
    }
    if (!o->isVisible() || o->isMaximized()) continue;
    if (above) {
      if (const QRect frame = o->geometry() & room; !frame.isEmpty()) over.push_back(frame);
    } else if (const QRect bar = TitleBarOf(*o) & room; !bar.isEmpty()) {
      under.push_back({bar, CaptionAt(*o, o->geometry()) & bar});
    }
  }
  // A title bar shows something to click where what lies over it leaves
  // half its caption's height free above it, or a title bar's height of
  // its caption beside it.
  const auto leavesToClick = [step](const QRect& caption, const QRect& cover) {
    return !caption.intersects(cover) || cover.top() - caption.top() >= caption.height() / 2 ||
           cover.left() - caption.left() >= step || caption.right() - cover.right() >= step;
  };
  // What the frame at a place hides: the title bars under it, and its own
  // under the frames over it, that are left nothing to click, and those
  // covered at all.
  const QRect ownCaption = CaptionAt(*this, QRect(QPoint(0, 0), r.size()));
  const auto hides = [&](const QRect& c) {
    int hidden = 0, covered = 0;
    for (const TBar& b : under)
      if (b.bar.intersects(c)) {
        ++covered;
        if (!leavesToClick(b.caption, c)) ++hidden;
      }
    const QRect bar(c.topLeft(), QSize(c.width(), step));
    for (const QRect& frame : over)
      if (frame.intersects(bar)) {
        ++covered;
        if (!leavesToClick(ownCaption.translated(c.topLeft()), frame)) ++hidden;
      }
    return std::pair{hidden, covered};
  };
  // The frame's own title bar stays in the area, whole where the frame is
  // no wider than the area.
  const int xLast = std::max(0, room.width() - r.width()), yLast = std::max(0, room.height() - step);
  for (QRect c = r; c.y() <= yLast; c.moveTo(std::min(c.x() + step, std::max(xLast, r.x())), c.y() + step))
    if (hides(c).second == 0) return c;

  // No room for that: among the places a title bar's height apart, from
  // where the frame was to stand, the one that leaves the fewest title bars
  // nothing to click, then covers the fewest, then lies nearest. Never
  // finer than this, so that a style's thin title bar does not make the
  // places many.
  constexpr int kCoarsestStep = 16;
  const int grid = std::max(step, kCoarsestStep);
  QRect best = r;
  std::tuple<int, int, int> least{std::numeric_limits<int>::max(), 0, 0};
  for (int y = r.y() % grid; y <= yLast; y += grid)
    for (int x = r.x() % grid; x <= std::max(xLast, r.x()); x += grid) {
      const QRect c(QPoint(x, y), r.size());
      const auto [hidden, covered] = hides(c);
      const std::tuple<int, int, int> cost{hidden, covered, std::abs(x - r.x()) + std::abs(y - r.y())};
      if (cost < least) {
        least = cost;
        best = c;
      }
    }
  return best;
}

void DDecWnd::ShowAt(const QRect& r) {
  // Set first, at the size the frame will take: the move and resize events
  // this brings (now, or when the frame shows) find the frame where the
  // program put it.
  programPlace_ = QRect(r.topLeft(), r.size().boundedTo(maximumSize()).expandedTo(minimumSize()));
  setGeometry(*programPlace_);
}

namespace {
std::function<void()>& UserPlaced() {
  static std::function<void()> listener;
  return listener;
}
void TellUserPlaced() {
  if (UserPlaced()) UserPlaced()();
}
} // namespace

void SetUserPlacedListener(std::function<void()> listener) { UserPlaced() = std::move(listener); }

void DDecWnd::FollowUser() {
  if (notCreated_ || !IsNormal()) return;
  if (programPlace_ && geometry() == *programPlace_) return;
  programPlace_.reset();
  const TPnt pos = storedPos_, size = storedSize_;
  RememberNormalPlace();
  if (storedPos_ != pos || storedSize_ != size) TellUserPlaced();
}

void DDecWnd::RememberNormalPlace() {
  if (notCreated_ || !IsNormal()) return;
  const QMargins m = contentsMargins();
  storedPos_ = TPnt(x(), y());
  storedSize_ = TPnt(width() - m.left() - m.right(), height() - m.top() - m.bottom());
}

void DDecWnd::moveEvent(QMoveEvent* e) {
  QMdiSubWindow::moveEvent(e);
  FollowUser();
}

void DDecWnd::resizeEvent(QResizeEvent* e) {
  QMdiSubWindow::resizeEvent(e);
  FollowUser();
}

void DDecWnd::changeEvent(QEvent* e) {
  const bool wasMaximized = e->type() == QEvent::WindowStateChange &&
                            (static_cast<QWindowStateChangeEvent*>(e)->oldState() & Qt::WindowMaximized);
  QMdiSubWindow::changeEvent(e);
  // Restored from maximized: the window stands as a window of its own
  // where the restore put it, and that is where the user wants it now.
  if (wasMaximized && IsNormal()) {
    programPlace_.reset();
    RememberNormalPlace();
    TellUserPlaced();
  }
}

void DDecWnd::FitInView() {
  QMdiArea* area = mdiArea();
  QWidget* port = area ? area->viewport() : nullptr;
  if (notCreated_ || !port || port->width() <= 0 || port->height() <= 0 || !IsNormal()) return;
  const QRect wanted(pos(), size().boundedTo(port->size()));
  if (MovedInto(wanted, port->size()) != geometry()) ShowPlaced(wanted);
}

void DDecWnd::AreaGrew() {
  QMdiArea* area = mdiArea();
  QWidget* port = area ? area->viewport() : nullptr;
  if (notCreated_ || !programPlace_ || !port || !IsNormal()) return;
  // Back towards the stored size as far as the area allows, never smaller
  // than it is now; then towards the stored place.
  const QRect stored = StoredFrame();
  const QSize size = stored.size().boundedTo(this->size().expandedTo(port->size()));
  ShowPlaced(QRect(stored.topLeft(), size));
}

// A maximized or minimized window answers with, and keeps, the place it
// has as a window of its own: that is what it is stored with and opens at.
TPnt DDecWnd::GetFramePos() const { return storedPos_; }

void DDecWnd::SetFramePos(const TPnt& p, TPlaceKind kind) {
  storedPos_ = p;
  firstPlace_ = kind == TPlaceKind::kFirst;
  if (!notCreated_ && IsNormal()) ShowPlaced(StoredFrame());
}

TPnt DDecWnd::GetClientSize() const { return storedSize_; }

void DDecWnd::SetClientSize(const TPnt& s) {
  storedSize_ = s;
  if (!notCreated_ && IsNormal()) ShowPlaced(StoredFrame());
}

void DDecWnd::SetIcon(int32_t id) {
  icon_ = id;
  if (id < 0) {
    setWindowIcon(NoIcon());
    return;
  }
  EPtr<IBmp> bmp(CreateBmp());
  try {
    bmp->LoadResource(id);
  } catch (const TError&) {
    return; // a frame without its icon still works
  }
  if (const QImage* image = sky::QtImage(bmp.Get())) setWindowIcon(QIcon(QPixmap::fromImage(*image)));
}

namespace {
// Room the styles keep inside the label's rectangle beside the title: some
// draw it a little in from the label's edge, some cut it again this far
// inside. A title that is to end whole fits within the label less this.
constexpr int kTitleLabelInset = 14;

// A name and a kind in at most `room` pixels of a font: both whole when they
// fit, else the name's start and "..." and the kind whole.
QString FittedTitle(const QFontMetrics& fm, int room, const QString& name, const QString& kind) {
  const QString whole = name + kind;
  if (fm.horizontalAdvance(whole) <= room) return whole;
  QString start = name;
  while (start.endsWith(QLatin1Char('.'))) start.chop(1); // a name shown cut already
  auto cut = [&](qsizetype n) {
    if (n > 0 && start.at(n - 1).isHighSurrogate()) --n; // never half of a pair
    return start.left(n) + QStringLiteral("...") + kind;
  };
  qsizetype fits = 0, over = start.size();
  while (over - fits > 1) {
    const qsizetype n = (fits + over) / 2;
    if (fm.horizontalAdvance(cut(n)) <= room) fits = n;
    else over = n;
  }
  return cut(fits);
}
} // namespace

void DDecWnd::SetTitle(const TStr& name, const TStr& kind) {
  shownName_ = sky::ToShownLine(name);
  kind_ = sky::ToQString(kind);
  FitTitle();
}

bool DDecWnd::ShowsItsTitle() const { return windowTitle() == title_; }

void DDecWnd::FitTitle() {
  // Measured as the frame lays out and draws its title bar: the style's
  // label rectangle within the bar, in the font the bar is drawn in.
  QStyleOptionTitleBar bar = TitleBarOption(*this, width());
  bar.text = shownName_ + kind_;
  bar.fontMetrics = QFontMetrics(titleFont_);
  const int label = style()->subControlRect(QStyle::CC_TitleBar, &bar, QStyle::SC_TitleBarLabel, this).width();
  // Outside an area the window manager draws the title, at a width of its own.
  const bool drawnHere = parentWidget() && label > 0;
  title_ = drawnHere ? FittedTitle(bar.fontMetrics, label - kTitleLabelInset, shownName_, kind_) : shownName_ + kind_;
  if (windowTitle() != title_) setWindowTitle(title_);
}

bool DDecWnd::event(QEvent* e) {
  const bool done = QMdiSubWindow::event(e);
  switch (e->type()) {
  case QEvent::FontChange:
    titleFont_ = font(); // the title bar's font from now on
    FitTitle();
    break;
  case QEvent::Resize:
  case QEvent::ParentChange:
  case QEvent::StyleChange:
  case QEvent::WindowStateChange:
    FitTitle();
    break;
  default:
    break;
  }
  return done;
}

void DDecWnd::BringToTop() {
  if (notCreated_) return;
  // A minimized window comes back; a maximized one stays so, and in an
  // area that shows its windows maximized the area maximizes this one.
  if (isMinimized()) showNormal();
  raise();
  if (mdiArea()) mdiArea()->setActiveSubWindow(this);
}

void DDecWnd::SetTopmost(int topmost) {
  const bool shown = isVisible();
  setWindowFlag(Qt::WindowStaysOnTopHint, topmost != 0);
  if (shown) show();
}

void DDecWnd::closeEvent(QCloseEvent* e) {
  const TPnt pos = storedPos_, size = storedSize_;
  QMdiSubWindow::closeEvent(e);
  if (!e->isAccepted()) return;
  storedPos_ = pos;
  storedSize_ = size;
  notCreated_ = 1;
}
