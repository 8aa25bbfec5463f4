#include "tests/volteon/x11_real.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <vector>

namespace x11real {
namespace {

// The test's own connection to the server the program shows on.
Display* Server() {
  static Display* display = [] {
    Display* d = XOpenDisplay(nullptr);
    int event = 0, error = 0, major = 0, minor = 0;
    if (d && !XTestQueryExtension(d, &event, &error, &major, &minor)) {
      XCloseDisplay(d);
      d = nullptr;
    }
    return d;
  }();
  return display;
}

KeySym SymOf(const std::string& name) {
  static const std::pair<const char*, const char*> kModifiers[] = {
      {"ctrl", "Control_L"}, {"shift", "Shift_L"}, {"alt", "Alt_L"}, {"super", "Super_L"}};
  for (const auto& [alias, sym] : kModifiers)
    if (name == alias) return XStringToKeysym(sym);
  const KeySym sym = XStringToKeysym(name.c_str());
  if (sym == NoSymbol) std::fprintf(stderr, "x11real: no key named '%s'\n", name.c_str());
  return sym;
}

// The keys of "ctrl+shift+z", modifiers first.
std::vector<KeyCode> CodesOf(const std::string& combination) {
  std::vector<KeyCode> codes;
  std::stringstream parts(combination);
  std::string part;
  while (std::getline(parts, part, '+'))
    if (!part.empty()) codes.push_back(XKeysymToKeycode(Server(), SymOf(part)));
  if (combination.size() > 1 && combination.back() == '+') // "ctrl++"
    codes.push_back(XKeysymToKeycode(Server(), SymOf("plus")));
  return codes;
}

void Send(KeyCode code, bool down) {
  if (code == 0) return;
  XTestFakeKeyEvent(Server(), code, down ? True : False, CurrentTime);
}

} // namespace

bool Available() { return Server() != nullptr; }

void KeyDown(const std::string& name) {
  for (KeyCode c : CodesOf(name)) Send(c, true);
  XFlush(Server());
}

void KeyUp(const std::string& name) {
  std::vector<KeyCode> codes = CodesOf(name);
  std::reverse(codes.begin(), codes.end());
  for (KeyCode c : codes) Send(c, false);
  XFlush(Server());
}

void Tap(const std::string& name) {
  KeyDown(name);
  KeyUp(name);
}

void NumLock(bool on) {
  const unsigned mask = XkbKeysymToModifiers(Server(), XK_Num_Lock);
  XkbLockModifiers(Server(), XkbUseCoreKbd, mask, on ? mask : 0);
  XSync(Server(), False);
}

void AutoRepeat(bool on, int delayMs, int perSecond) {
  if (on) {
    XAutoRepeatOn(Server());
    XkbSetAutoRepeatRate(Server(), XkbUseCoreKbd, static_cast<unsigned>(delayMs),
                         static_cast<unsigned>(1000 / std::max(1, perSecond)));
  } else {
    XAutoRepeatOff(Server());
  }
  XSync(Server(), False);
}

void MoveTo(QPoint global) {
  XTestFakeMotionEvent(Server(), -1, global.x(), global.y(), CurrentTime);
  XFlush(Server());
}

void ButtonDown(int button) {
  XTestFakeButtonEvent(Server(), static_cast<unsigned>(button), True, CurrentTime);
  XFlush(Server());
}

void ButtonUp(int button) {
  XTestFakeButtonEvent(Server(), static_cast<unsigned>(button), False, CurrentTime);
  XFlush(Server());
}

void Click(QPoint global, int button) {
  MoveTo(global);
  RunFor(30);
  ButtonDown(button);
  ButtonUp(button);
}

void Drag(QPoint from, QPoint to, int steps) {
  MoveTo(from);
  RunFor(30);
  ButtonDown(1);
  for (int i = 1; i <= steps; ++i) {
    MoveTo(from + (to - from) * i / steps);
    RunFor(20);
  }
  ButtonUp(1);
}

QPoint Global(const QWidget* w, QPoint local) { return w->mapToGlobal(local); }

bool Focus(QWidget* window, int ms) {
  QWidget* top = window->window();
  if (!WaitFor([top] { return top->windowHandle() && top->windowHandle()->isExposed(); }, ms)) return false;
  // Asked again every so often until it holds: on a busy machine the
  // server may give the focus elsewhere meanwhile (a window mapped just
  // before, as a question's owner is), and one request is then lost.
  QDeadlineTimer again(0);
  return WaitFor([top, &again] {
    if (QApplication::activeWindow() == top) return true;
    if (again.hasExpired()) {
      XSetInputFocus(Server(), static_cast<Window>(top->winId()), RevertToParent, CurrentTime);
      again.setRemainingTime(250);
    }
    return false;
  }, ms);
}

QImage Grab(QRect global) {
  Display* d = Server();
  const int screen = DefaultScreen(d);
  global &= QRect(0, 0, DisplayWidth(d, screen), DisplayHeight(d, screen));
  if (global.isEmpty()) return {};
  XSync(d, False);
  XImage* shot = XGetImage(d, RootWindow(d, screen), global.x(), global.y(), static_cast<unsigned>(global.width()),
                           static_cast<unsigned>(global.height()), AllPlanes, ZPixmap);
  if (!shot) return {};
  QImage image(global.size(), QImage::Format_RGB32);
  for (int y = 0; y < global.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < global.width(); ++x) {
      const unsigned long p = XGetPixel(shot, x, y);
      line[x] = qRgb(static_cast<int>((p & shot->red_mask) >> 16), static_cast<int>((p & shot->green_mask) >> 8),
                     static_cast<int>(p & shot->blue_mask));
    }
  }
  XDestroyImage(shot);
  return image;
}

QImage Grab(const QWidget* w) { return Grab(QRect(w->mapToGlobal(QPoint(0, 0)), w->size())); }

QRect ScreenRect() {
  Display* d = Server();
  const int screen = DefaultScreen(d);
  return QRect(0, 0, DisplayWidth(d, screen), DisplayHeight(d, screen));
}

QRect FrameOnServer(const QWidget* window) {
  Display* d = Server();
  const QWidget* top = window->window();
  if (!top->windowHandle()) return {};
  XSync(d, False);
  // Up the tree to the window that stands on the root: the program's own
  // window, or the frame a window manager put it in.
  Window w = static_cast<Window>(top->winId());
  for (;;) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &count)) return {};
    if (children) XFree(children);
    if (parent == root || parent == 0) break;
    w = parent;
  }
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a)) return {};
  // The border the server draws around the window counts as frame too.
  return QRect(a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width);
}

void PlaceOnServer(const QWidget* window, QRect place) {
  Display* d = Server();
  const QWidget* top = window->window();
  if (!top->windowHandle()) return;
  XMoveResizeWindow(d, static_cast<Window>(top->winId()), place.x(), place.y(), static_cast<unsigned>(place.width()),
                    static_cast<unsigned>(place.height()));
  XSync(d, False);
}

std::string TitleOnServer(const QWidget* window) {
  Display* d = Server();
  const QWidget* top = window->window();
  if (!top->windowHandle()) return {};
  XSync(d, False);
  const Window w = static_cast<Window>(top->winId());
  // The name in UTF-8 that the desktop standards read first; the old
  // WM_NAME, in the text encoding it says it has, after it.
  const Atom netName = XInternAtom(d, "_NET_WM_NAME", False), utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(d, w, netName, 0, 1 << 16, False, utf8, &type, &format, &items, &after, &data) == Success &&
      type == utf8 && format == 8 && data)
    title.assign(reinterpret_cast<const char*>(data), items);
  if (data) XFree(data);
  if (!title.empty()) return title;
  XTextProperty text{};
  if (XGetWMName(d, w, &text) && text.value) {
    char** list = nullptr;
    int count = 0;
    if (Xutf8TextPropertyToTextList(d, &text, &list, &count) >= Success && list && count > 0) title = list[0];
    if (list) XFreeStringList(list);
    XFree(text.value);
  }
  return title;
}

bool ViewableOnServer(const QWidget* window) {
  Display* d = Server();
  const QWidget* top = window->window();
  if (!top->windowHandle()) return false;
  XSync(d, False);
  XWindowAttributes a;
  return XGetWindowAttributes(d, static_cast<Window>(top->winId()), &a) && a.map_state == IsViewable;
}

namespace {
bool xError = false;
int NoteError(Display*, XErrorEvent*) {
  xError = true;
  return 0;
}

// The window a window property names; 0 when it names none (or the window
// it is read from is gone).
Window WindowProperty(Display* d, Window w, Atom name) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  Window named = 0;
  if (XGetWindowProperty(d, w, name, 0, 1, False, XA_WINDOW, &type, &format, &items, &after, &data) == Success &&
      type == XA_WINDOW && format == 32 && items == 1 && data)
    named = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
  if (data) XFree(data);
  return named;
}
} // namespace

bool WindowManagerRunning() {
  Display* d = Server();
  const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", True);
  if (check == None) return false;
  // The root names the manager's window, and that window names itself; a
  // manager that ended may leave the root's word behind, naming a window
  // that is gone.
  XSync(d, False);
  xError = false;
  int (*previous)(Display*, XErrorEvent*) = XSetErrorHandler(&NoteError);
  const Window named = WindowProperty(d, DefaultRootWindow(d), check);
  const bool alive = named != 0 && WindowProperty(d, named, check) == named;
  XSync(d, False);
  XSetErrorHandler(previous);
  return alive && !xError;
}

bool WaitFor(const std::function<bool()>& condition, int ms) {
  QDeadlineTimer deadline(ms);
  // Wakes the loop, so that a condition that turns true without an event
  // (the screen, the sound thread) is seen.
  QTimer wake;
  wake.start(10);
  for (;;) {
    if (Server()) XSync(Server(), False);
    QCoreApplication::sendPostedEvents();
    QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (condition()) return true;
    if (deadline.hasExpired()) return condition();
  }
}

void RunFor(int ms) {
  WaitFor([] { return false; }, ms);
}

} // namespace x11real
