// Start and exit of the program with small settings stores and with large
// ones (4 MB of another program's values and damaged lines), each run in a
// process of its own, started as the program's main starts it (the real
// application factory, drivers and start-up) and ended with File > Exit's
// quit. Two pairs of stores:
//   a first run: an empty store, and 4 MB of foreign lines without the
//     program's values (every value the program stores is new to it);
//   a later run: the values the program left after a first run, and the same
//     values amid 4 MB of foreign lines.
// Prints wall and CPU time of the start (main's entry to the first pass of
// the event loop, the control box open) and of the exit (the quit to main's
// return); no figure is checked.
//
//   settings_bench [RUNS]          RUNS starts and exits with each store (default 5)
//   settings_bench --make FOLDER   writes the stores there (small.conf, large.conf,
//                                  foreign.conf), for timing runs from outside
//   settings_bench --once STORE [KEEP]
//                                  one start and exit with a copy of STORE (a missing
//                                  file: an empty store); KEEP receives the store the
//                                  program left
//
// A run has a folder of its own for the settings, home and temporary files,
// the offscreen Qt platform unless one is set, and ALSA's null device as the
// default sound device.
#include "pc/sky/app.h"
#include "platform/guihost.h"
#include "src/base/settings.h"
#include "src/volteon/volteon.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\nleak:libxcb\nleak:libX11\nleak:libdbus\nleak:libQt6XcbQpa\nleak:libglib\n";
}

namespace {

constexpr size_t kLargeStoreBytes = 4u << 20;

double WallMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) * 1e-6;
}

// Every thread of the process: the drivers' threads work during start and exit too.
double CpuMs() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) * 1e-6;
}

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void WriteAll(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// ---------------------------------------------------------------- one run

// Message boxes answered as Esc would, and counted: a run that shows one is
// not the plain start and exit the figures stand for.
class TCountingHost : public platform::GuiHost {
public:
  int boxes = 0;
  int MessageBox(const std::string& text, const std::string&, int kind) override {
    ++boxes;
    std::fprintf(stderr, "box: %s\n", text.c_str());
    return platform::EscapeAnswer(kind);
  }
  void Beep() override {}
  bool FileDialog(const platform::FileDialogRequest&, std::string&) override { return false; }
};

TCountingHost host;

struct TRunTimes {
  double t0 = 0, cpu0 = 0;         // main's entry
  double started = 0, cpuStarted = 0;
  double quit = 0, cpuQuit = 0;
};
TRunTimes times;
IApp* madeApp = nullptr;

void Settle() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

int Once(const std::string& store, const std::string& keep) {
  char pattern[] = "/tmp/settings_bench-XXXXXX";
  if (!::mkdtemp(pattern)) return 2;
  const std::string folder = pattern;
  for (const char* sub : {"settings", "home", "home/.config", "home/.local/share", "tmp"})
    fs::create_directories(folder + "/" + sub);
  ::setenv("QUORVEX_SETTINGS_DIR", (folder + "/settings").c_str(), 1);
  ::setenv("HOME", (folder + "/home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (folder + "/home/.config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (folder + "/home/.local/share").c_str(), 1);
  ::setenv("TMPDIR", (folder + "/tmp").c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  WriteAll(folder + "/asoundrc", "pcm.!default {\n  type null\n}\n");
  ::setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + folder + "/asoundrc").c_str(), 1);
  // The store in the place the program opens.
  OpenSettings(TStr(kProductKey));
  const std::string path = SettingsFilePath().Std();
  if (fs::exists(store)) fs::copy_file(store, path, fs::copy_options::overwrite_existing);

  char name[] = "Quorvex";
  char* argv[] = {name, nullptr};
  times.t0 = WallMs();
  times.cpu0 = CpuMs();
  const int result = sky::RunMain(1, argv, [] {
    platform::SetHost(&host);
    madeApp = CreateApplication();
    // The first pass of the event loop; what the start-up posted (the
    // control box) runs before the start counts as done.
    QTimer::singleShot(0, [] {
      Settle();
      times.started = WallMs();
      times.cpuStarted = CpuMs();
      times.quit = WallMs();
      times.cpuQuit = CpuMs();
      if (auto* app = dynamic_cast<TApp*>(madeApp)) app->Quit();
    });
    return madeApp;
  });
  const double ended = WallMs(), cpuEnded = CpuMs();
  std::printf("figures %.1f %.1f %.1f %.1f %d %d\n", times.started - times.t0, times.cpuStarted - times.cpu0,
              ended - times.quit, cpuEnded - times.cpuQuit, host.boxes, result);
  std::fflush(stdout);
  if (!keep.empty() && fs::exists(path)) fs::copy_file(path, keep, fs::copy_options::overwrite_existing);
  fs::remove_all(folder);
  return 0;
}

// ---------------------------------------------------------------- the stores

// Lines another program, a damaged disk or a hand edit leaves in a store:
// values of names the program does not know, and lines that do not parse.
std::string ForeignLines(size_t bytes) {
  std::string out;
  unsigned seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  char line[256];
  for (int n = 0; out.size() < bytes; ++n) {
    switch (next() >> 16 & 7) {
    case 0: std::snprintf(line, sizeof line, "str Foreign/Plugin%d/Path=/usr/share/other program/%u/data.bin\n", n, next()); break;
    case 1: std::snprintf(line, sizeof line, "int ForeignCounter%d=%u\n", n, next()); break;
    case 2: std::snprintf(line, sizeof line, "garbage line %d without a kind, left by something else\n", n); break;
    case 3: std::snprintf(line, sizeof line, "int Broken%d=not a number\n", n); break;
    case 4: std::snprintf(line, sizeof line, "str Escape%d=C:\\Programs\\Other\\%u \\q\n", n, next()); break;
    case 5: std::snprintf(line, sizeof line, "[Section %d]\n", n); break;
    case 6: std::snprintf(line, sizeof line, "str Recent%d=\xe9t\xe9 \xc3\xa9t\xc3\xa9 %u\n", n, next()); break;
    default: std::snprintf(line, sizeof line, "int  Spaced%d = %d\n", n, n); break;
    }
    out += line;
  }
  return out;
}

// What the program itself leaves after a first run, as the small store.
bool MakeStores(const std::string& self, const std::string& folder) {
  fs::create_directories(folder);
  const std::string small = folder + "/small.conf", large = folder + "/large.conf";
  fs::remove(small);
  const std::string command = "'" + self + "' --once '" + folder + "/none' '" + small + "' > /dev/null";
  if (std::system(command.c_str()) != 0 || !fs::exists(small)) {
    std::fprintf(stderr, "the first run left no store\n");
    return false;
  }
  const std::string own = ReadAll(small);
  const std::string foreign = ForeignLines(kLargeStoreBytes - own.size());
  size_t half = foreign.find('\n', foreign.size() / 2) + 1;
  WriteAll(large, foreign.substr(0, half) + own + foreign.substr(half));
  WriteAll(folder + "/foreign.conf", ForeignLines(kLargeStoreBytes));
  return true;
}

// ---------------------------------------------------------------- the whole run

struct TFigures {
  double startWall, startCpu, exitWall, exitCpu;
};

bool RunOnce(const std::string& self, const std::string& store, TFigures& f) {
  const std::string command = "'" + self + "' --once '" + store + "'";
  std::FILE* p = ::popen(command.c_str(), "r");
  if (!p) return false;
  char line[512];
  bool got = false;
  int boxes = 0, result = 0;
  while (std::fgets(line, sizeof line, p))
    if (std::sscanf(line, "figures %lf %lf %lf %lf %d %d", &f.startWall, &f.startCpu, &f.exitWall, &f.exitCpu,
                    &boxes, &result) == 6)
      got = true;
  const int status = ::pclose(p);
  if (got && (boxes || result)) std::printf("  (that run showed %d message boxes, main answered %d)\n", boxes, result);
  return got && status == 0;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct TStoreKind {
  const char* name;
  const char* file; // in the stores' folder; "none" is no store
};
const TStoreKind kKinds[] = {
    {"empty", "none"}, {"foreign", "foreign.conf"}, {"small", "small.conf"}, {"large", "large.conf"}};
// Each large store and the small one it is measured against.
const struct {
  const char* title;
  int large, small;
} kPairs[] = {{"first run, foreign minus empty", 1, 0}, {"later run, large minus small", 3, 2}};

int Full(const std::string& self, int runs) {
  char pattern[] = "/tmp/settings_bench-stores-XXXXXX";
  if (!::mkdtemp(pattern)) return 2;
  const std::string folder = pattern;
  if (!MakeStores(self, folder)) return 1;
  constexpr int kKindCount = int(sizeof kKinds / sizeof kKinds[0]);
  std::vector<TFigures> figures[kKindCount];
  std::printf("start: main's entry to the first pass of the event loop; exit: quit to main's return\n");
  for (int r = 0; r < runs; ++r) {
    for (int k = 0; k < kKindCount; ++k) {
      const std::string store = folder + "/" + kKinds[k].file;
      TFigures f{};
      if (!RunOnce(self, store, f)) {
        std::printf("run %d with the %s store failed\n", r + 1, kKinds[k].name);
        return 1;
      }
      std::printf("run %d, %-7s store: start %8.1f ms wall %8.1f ms CPU, exit %8.1f ms wall %8.1f ms CPU\n", r + 1,
                  kKinds[k].name, f.startWall, f.startCpu, f.exitWall, f.exitCpu);
      std::fflush(stdout);
      figures[k].push_back(f);
    }
  }
  double med[kKindCount][4];
  for (int k = 0; k < kKindCount; ++k) {
    auto column = [&](double TFigures::*m) {
      std::vector<double> v;
      for (const TFigures& f : figures[k]) v.push_back(f.*m);
      return Median(v);
    };
    med[k][0] = column(&TFigures::startWall);
    med[k][1] = column(&TFigures::startCpu);
    med[k][2] = column(&TFigures::exitWall);
    med[k][3] = column(&TFigures::exitCpu);
    const std::string path = folder + "/" + kKinds[k].file;
    std::printf("median of %d, %-7s store (%7zu bytes): start %8.1f ms wall %8.1f ms CPU, exit %8.1f ms wall %8.1f ms CPU\n",
                runs, kKinds[k].name, fs::exists(path) ? size_t(fs::file_size(path)) : size_t(0), med[k][0], med[k][1],
                med[k][2], med[k][3]);
  }
  for (const auto& pair : kPairs)
    std::printf("%-34s: start %8.1f ms wall %8.1f ms CPU, exit %8.1f ms wall %8.1f ms CPU\n", pair.title,
                med[pair.large][0] - med[pair.small][0], med[pair.large][1] - med[pair.small][1],
                med[pair.large][2] - med[pair.small][2], med[pair.large][3] - med[pair.small][3]);
  fs::remove_all(folder);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  const std::string self = fs::canonical("/proc/self/exe").string();
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "--once" && argc > 2) return Once(argv[2], argc > 3 ? argv[3] : "");
  if (mode == "--make" && argc > 2) return MakeStores(self, argv[2]) ? 0 : 1;
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  if (runs < 1) {
    std::fprintf(stderr, "usage: settings_bench [RUNS] | --make FOLDER | --once STORE [KEEP]\n");
    return 2;
  }
  return Full(self, runs);
}
