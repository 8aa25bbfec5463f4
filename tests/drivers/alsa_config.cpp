#include "tests/drivers/alsa_config.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace alsatest {

namespace {
// Each test process makes its own folder; left behind, they pile up in /tmp
// by the hundred over a day of test runs. The files live on the heap, never
// destroyed, so that they are still there when the process removes them.
const Files* made = nullptr;

void RemoveFiles() {
  for (const std::string* file : {&made->output, &made->input, &made->config}) std::remove(file->c_str());
  rmdir(made->dir.c_str());
}
} // namespace

const Files& Install() {
  static const Files& files = *[] {
    Files& f = *new Files;
    char pattern[] = "/tmp/qv-alsa-XXXXXX";
    const char* dir = mkdtemp(pattern);
    f.dir = dir ? dir : "/tmp";
    f.output = f.dir + "/played.raw";
    f.input = f.dir + "/recorded.raw";
    f.config = f.dir + "/asoundrc";
    if (FILE* c = std::fopen(f.config.c_str(), "w")) {
      // The file plugin writes whatever passes through it to its `file`,
      // what it records included: one device for both directions would
      // write the recording into the played file too, two writers at their
      // own offsets, and which of them a stretch of the file shows would
      // depend on the machine's timing. So the directions are two devices,
      // and what is recorded is written nowhere.
      std::fprintf(c,
                   "pcm.!default {\n"
                   "  type asym\n"
                   "  playback.pcm {\n"
                   "    type file\n"
                   "    slave.pcm \"null\"\n"
                   "    file \"%s\"\n"
                   "    format \"raw\"\n"
                   "  }\n"
                   "  capture.pcm {\n"
                   "    type file\n"
                   "    slave.pcm \"null\"\n"
                   "    file \"/dev/null\"\n"
                   "    infile \"%s\"\n"
                   "    format \"raw\"\n"
                   "  }\n"
                   "}\n",
                   f.output.c_str(), f.input.c_str());
      std::fclose(c);
    }
    // Capture opens only while its input file exists; tests write their own.
    if (FILE* in = std::fopen(f.input.c_str(), "wb")) std::fclose(in);
    // The system's own configuration first (it defines "null"), then ours.
    std::string path = "/usr/share/alsa/alsa.conf:" + f.config;
    setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
    if (dir) {
      made = &f;
      std::atexit(RemoveFiles);
    }
    return &f;
  }();
  return files;
}

namespace {
// Before main: no ALSA call may come first.
const bool installed = (Install(), true);
} // namespace

} // namespace alsatest
