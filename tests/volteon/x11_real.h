// The program on a real X server, met as a person meets it: keys and mouse
// buttons go to the server through its XTest extension, so the server
// handles them as it handles a keyboard's and a mouse's (the focus, the
// pointer's window, auto-repeat, timestamps, the keypad with Num Lock), and
// what the user sees is read back from the server's screen: the pixels the
// program last put there, not a fresh render of a widget (a widget grab
// paints the widget again and hides a stale screen).
//
// The test runs the program's event loop in-process (QT_QPA_PLATFORM=xcb,
// under tests/private_x.sh) and talks to the same server on a connection of
// its own. Nothing here includes the X headers, whose macros clash with Qt's
// and GoogleTest's names.
#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>

#include <functional>
#include <string>

class QWidget;

namespace x11real {

// True when the test runs on an X server with the XTest extension; every
// other call needs it.
bool Available();

// Key names are the X server's keysym names ("z", "Delete", "KP_0",
// "Escape", "F1"); a name may be prefixed by modifiers joined with "+"
// ("ctrl+u", "shift+z", "alt+f", "ctrl+shift+z").
void KeyDown(const std::string& name);
void KeyUp(const std::string& name);
// Presses and lets go of a key with its modifiers.
void Tap(const std::string& name);
// Locks or unlocks Num Lock, as its key does on a keyboard.
void NumLock(bool on);
// Switches the server's key auto-repeat on or off, and sets its delay and
// rate (the server's defaults are some 660 ms and 25 a second).
void AutoRepeat(bool on, int delayMs = 660, int perSecond = 25);

// The pointer moved to a point of the screen, and the buttons (1 left,
// 2 middle, 3 right) pressed and let go where it stands.
void MoveTo(QPoint global);
void ButtonDown(int button = 1);
void ButtonUp(int button = 1);
void Click(QPoint global, int button = 1);
// A left-button drag in a few steps, as a hand moves.
void Drag(QPoint from, QPoint to, int steps = 6);
// A point of a widget, in screen coordinates.
QPoint Global(const QWidget* w, QPoint local);

// Gives the keyboard focus to a top-level window (there is no window
// manager to do it) and waits until the program has it active.
bool Focus(QWidget* window, int ms = 10000);

// What the screen shows in a rectangle of screen coordinates, and over a
// widget's visible rectangle.
QImage Grab(QRect global);
QImage Grab(const QWidget* w);

// The screen's size as the server has it.
QRect ScreenRect();
// Where the server shows a top-level window with what surrounds it: under
// a window manager the frame it put around the window (title bar and
// borders), without one the window itself. Empty when the window has none
// on the server.
QRect FrameOnServer(const QWidget* window);
// Moves and sizes a top-level window on the server, as a window manager
// does when a person drags its frame: the program hears of it from the
// server as of any outside move and resize. The rectangle is in screen
// coordinates.
void PlaceOnServer(const QWidget* window, QRect place);
// The title the server holds for a top-level window, as window managers
// and task bars show it (UTF-8); empty when it has none on the server.
std::string TitleOnServer(const QWidget* window);
// Whether the server shows a top-level window: mapped, with its ancestors.
bool ViewableOnServer(const QWidget* window);
// Whether a window manager runs on the server (it announces itself on the
// root window, as the window managers of the desktop standards do).
bool WindowManagerRunning();

// Runs the program's event loop until the condition holds or the time is
// up; answers the condition. Before each look the server has taken every
// request sent so far.
bool WaitFor(const std::function<bool()>& condition, int ms = 10000);
// Runs the event loop for a while, for what has no condition to wait on (a
// key held while the server repeats it).
void RunFor(int ms);

} // namespace x11real
