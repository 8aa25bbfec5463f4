/*
 * Shared test helpers. A GUI host installs itself for its lifetime and answers dialogs from
 * queues, recording each request before answering, so a test can inspect what was asked even when
 * a request fails it. Temporary folders are made per call under one root, which is removed at
 * exit. The file also holds a scoped change of working folder and byte helpers.
 */
#include "tests/common/testkit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace testkit {

// SetHost's return value is kept so that the destructor puts the earlier host back; hosts
// therefore nest in reverse order.
ScriptedHost::ScriptedHost() : previous_(platform::SetHost(this)) {}
ScriptedHost::~ScriptedHost() { platform::SetHost(previous_); }

int ScriptedHost::MessageBox(const std::string& text, const std::string& caption, int kind) {
  boxes_.push_back({text, caption, kind});
  if (answers_.empty()) {
    ADD_FAILURE() << "Unexpected message box [" << caption << "] " << text;
    // With no queued answer, the box gets the kind's escape answer, as if dismissed.
    return platform::EscapeAnswer(kind);
  }
  int a = answers_.front();
  answers_.pop_front();
  return a;
}

bool ScriptedHost::FileDialog(const platform::FileDialogRequest& request, std::string& chosen) {
  dialogs_.push_back(request);
  if (fileAnswers_.empty()) {
    ADD_FAILURE() << "Unexpected file dialog [" << request.title << "]";
    return false;
  }
  FileAnswer a = fileAnswers_.front();
  fileAnswers_.pop_front();
  // A save dialog names the file with the kind's extension, as the real one does.
  if (a.confirm) chosen = request.save ? platform::WithDefaultExtension(a.path, request.defaultExtension) : a.path;
  return a.confirm;
}

namespace {
const std::string& Root() {
  // Never destroyed: the exit handler below still needs it.
  static const std::string& root = *new std::string([] {
    namespace fs = std::filesystem;
    std::string base = fs::temp_directory_path().string() + "/qvtest-XXXXXX";
    std::vector<char> buf(base.begin(), base.end());
    buf.push_back(0);
    // mkdtemp replaces the X's with a unique new folder; if it fails, the unexpanded base is used
    // instead.
    const char* made = mkdtemp(buf.data());
    std::string r = made ? made : base;
    // Registered inside the initializer, so this runs once, on the first use of Root.
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(Root(), ec);
    });
    return r;
  }());
  return root;
}
} // namespace

std::string TempDir(const std::string& tag) {
  // One atomic counter is shared by all tags, so every call gets its own folder:
  // TempDir("settings") then TempDir("data") give settings-0 and data-1.
  static std::atomic<int> n{0};
  std::string d = Root() + "/" + tag + "-" + std::to_string(n++);
  std::filesystem::create_directories(d);
  return d;
}

std::string SourceDir() {
  const char* s = std::getenv("QV_SOURCE_DIR");
  // The environment variable takes precedence over the tree compiled in.
  return s ? s : QV_SOURCE_TREE;
}

TWorkIn::TWorkIn(const std::string& folder) : previous_(std::filesystem::current_path().string()) {
  std::filesystem::current_path(folder);
}

TWorkIn::~TWorkIn() {
  std::error_code ignored;
  // A failure to return, for example because the earlier folder is gone, is ignored rather than
  // thrown from a destructor.
  std::filesystem::current_path(previous_, ignored);
}

std::vector<unsigned char> Bytes(std::initializer_list<int> values) {
  std::vector<unsigned char> r;
  for (int v : values) r.push_back(static_cast<unsigned char>(v));
  return r;
}

std::string Hex(const std::vector<unsigned char>& bytes) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Two hex digits per byte, with a space before all but the first: {0x0A, 0xFF} gives "0A FF".
    // b fits a space, two digits and the terminator.
    std::snprintf(b, sizeof b, i ? " %02X" : "%02X", bytes[i]);
    s += b;
  }
  return s;
}

} // namespace testkit
