/*
 * Sends message boxes, beeps and file dialogs to one GuiHost chosen at run time. When none is
 * installed, a headless host writes the text to stderr instead. SetHost swaps the installed host
 * atomically and Host reads it, so callers always get a host and never null. WithDefaultExtension
 * adds an extension to a chosen name unless the name already has it.
 */
#include "platform/guihost.h"

#include "platform/fs.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {
HeadlessHost& Headless() {
  static HeadlessHost host;
  return host;
}
std::atomic<GuiHost*> current{nullptr};
} // namespace

// Kinds 1 and 3 answer 1, kind 2 answers 3, and every other kind answers 0.
int EscapeAnswer(int kind) {
  switch (kind) {
  case 1: return 1;
  case 2: return 3;
  case 3: return 1;
  default: return 0;
  }
}

int HeadlessHost::MessageBox(const std::string& text, const std::string& caption, int kind) {
  std::fprintf(stderr, "[%s] %s\n", caption.c_str(), text.c_str());
  return EscapeAnswer(kind);
}

void HeadlessHost::Beep() {}

// True only when the value is exactly "1"; any other value counts as false.
bool ScreenUnseen() {
  const char* unseen = std::getenv("QUORVEX_SCREEN_UNSEEN");
  return unseen && std::strcmp(unseen, "1") == 0;
}

void TellTerminal(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

bool HeadlessHost::FileDialog(const FileDialogRequest& request, std::string& chosen) {
  std::fprintf(stderr, "[%s] file dialog cancelled: no GUI\n", request.title.c_str());
  return false;
}

namespace {
bool EndsWithIgnoringCase(const std::string& text, const std::string& end) {
  return end.size() <= text.size() && CompareIgnoringCase(text.substr(text.size() - end.size()), end) == 0;
}
} // namespace

// ("a/song", "wav") gives "a/song.wav" and "a/Song.WAV" stays as it is. "a/.wav" becomes
// "a/.wav.wav" because its name is no longer than the suffix.
std::string WithDefaultExtension(const std::string& chosen, const std::string& extension) {
  if (extension.empty() || chosen.empty() || chosen.back() == '/') return chosen;
  const size_t slash = chosen.rfind('/');
  const std::string last = slash == std::string::npos ? chosen : chosen.substr(slash + 1);
  // The extension follows a name: the dot that begins a hidden file's name
  // (".ens") begins none.
  auto endsIn = [&last](const std::string& end) { return last.size() > end.size() && EndsWithIgnoringCase(last, end); };
  if (endsIn("." + extension)) return chosen;
  // An AIFF file may be spelled either way.
  if (extension.size() == 3 && EndsWithIgnoringCase(extension, "aif") && endsIn(".aiff")) return chosen;
  return chosen + "." + extension;
}

namespace {
std::atomic<WindowHandle> clientWindow{nullptr};
}
void SetClientWindowHandle(WindowHandle window) { clientWindow.store(window, std::memory_order_release); }
WindowHandle GetClientWindowHandle() { return clientWindow.load(std::memory_order_acquire); }

GuiHost& Host() {
  GuiHost* h = current.load(std::memory_order_acquire);
  return h ? *h : Headless();
}

GuiHost* SetHost(GuiHost* host) {
  GuiHost* old = current.exchange(host, std::memory_order_acq_rel);
  // Passing the answer back restores the earlier host, and passing null returns to the headless
  // one.
  return old ? old : &Headless();
}

} // namespace platform
