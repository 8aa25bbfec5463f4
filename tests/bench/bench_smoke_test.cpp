// The engine benchmark in a tiny configuration: every run completes and the
// sound it writes is the poly patch playing, not silence. Nothing here is
// timed.
#include "bench/patches.h"
#include "bench/rig.h"
#include "bench/routine_table.h"
#include "bench/suite.h"
#include "src/audio/audiofile.h"
#include "src/audio/samplemap.h"
#include "src/audio/soundpool.h"
#include "src/base/file.h"
#include "src/engine/engine.h"
#include "src/engine/routine_registry.h"
#include "src/engine/voice_loops.h"
#include "tests/common/testkit.h"
#include "src/engine/module_types.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>

namespace {

std::string ReadAll(std::FILE* f) {
  std::string text;
  std::rewind(f);
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  return text;
}

// Root mean square of one channel of a sound file.
double Rms(IAudioBuf& samples, int32_t channel) {
  double sum = 0.0;
  for (int32_t i = 0; i < samples.GetLength(); ++i) {
    const double v = samples.GetSample(i, channel);
    sum += v * v;
  }
  return samples.GetLength() > 0 ? std::sqrt(sum / samples.GetLength()) : 0.0;
}

} // namespace

TEST(EngineBench, AQuickRunMeasuresEverythingAndWritesTheSoundOfThePolyPatch) {
  const std::string folder = testkit::TempDir("bench");
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  bench::TSuiteResult result = bench::RunSuite(bench::QuickOptions(folder), out);
  const std::string text = ReadAll(out);
  std::fclose(out);
  EXPECT_EQ(result.failures, 0) << text;
  // The header is printed before any ensemble exists, yet names the kernels
  // the run uses (the fastest this processor runs).
  const std::string kernels = RunnableVoiceKernels(RunnableVoiceKernelCount() - 1).name;
  EXPECT_NE(text.find("voice-loop kernels: " + kernels + "\n"), std::string::npos) << text;
  for (const char* line : {"CPU: ", "R1 poly subtractive V=8 rate x1: engine usage", "ns per slot-frame",
                           "lost the core to another thread; worst block that kept it",
                           "played twice, the worst block in both runs", "MIDI one note-on",
                           "MIDI 64-note chord", "denormals contained", "Routine Sine: ", "written to "})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;

  ASSERT_FALSE(result.soundPath.empty()) << text;
  EPtr<IFileName> name(CreateFileName());
  name->SetPath(TStr(result.soundPath.c_str()));
  EPtr<IAudioFile> file(OpenAudioFile(name.Get(), 1024));
  ASSERT_EQ(file->GetChannels(), 2);
  ASSERT_EQ(file->GetRate(), 44100);
  EPtr<IAudioBuf> samples(CreateAudioBuf(1, 0, 32, 2, 44100, file->GetFileLength(), 0));
  file->LoadInto(samples.Get());
  ASSERT_GT(samples->GetLength(), 44100 / 2);
  for (int32_t c = 0; c < 2; ++c) EXPECT_GT(Rms(*samples, c), 0.01) << "channel " << c;
  EXPECT_LT(result.soundPeak, 1.0f) << "the written sound clips";
}

// One patch alone names the kernels in use before its figures, as the other
// modes do.
TEST(EngineBench, OnePatchAloneNamesTheKernelsInUseFirst) {
  bench::TOnlyOptions options;
  options.patch = "R1";
  options.voices = 2;
  options.seconds = 0.01;
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(bench::RunOnly(options, out), 0);
  const std::string text = ReadAll(out);
  std::fclose(out);
  const std::string kernels = RunnableVoiceKernels(RunnableVoiceKernelCount() - 1).name;
  const size_t named = text.find("voice-loop kernels: " + kernels + "\n");
  ASSERT_NE(named, std::string::npos) << text;
  EXPECT_LT(named, text.find("R1 poly subtractive V=2:")) << text;
  EXPECT_NE(text.find("R1 poly subtractive V=2 rate x1: played twice"), std::string::npos) << text;
}

// The plain run, the one compared with other players, only plays: its one
// figure, and none of the measured run's (no repeat, no routine timing).
TEST(EngineBench, APlainRunOnlyPlaysAndGivesTheThreadsTime) {
  bench::TOnlyOptions options;
  options.patch = "R2";
  options.voices = 3;
  options.seconds = 0.01;
  options.plain = true;
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(bench::RunOnly(options, out), 0);
  const std::string text = ReadAll(out);
  std::fclose(out);
  EXPECT_NE(text.find("R2 sampler 'Good' V=3: thread CPU time "), std::string::npos) << text;
  EXPECT_NE(text.find("% of one core (0.0 s of sound, 2 blocks, plain: no clock read per block)\n"),
            std::string::npos)
      << text;
  for (const char* measured : {"played twice", "routine", "worst block"})
    EXPECT_EQ(text.find(measured), std::string::npos) << measured << "\n" << text;
}

// Two runs of the same blocks: the lesser of each block's two times is the
// engine's, a block much slower in one run only is the machine's.
TEST(EngineBench, TheWorstBlockInBothRunsIsTheWorstOfTheLesserTimes) {
  struct TCase {
    const char* what;
    std::vector<uint64_t> first, firstCpu, repeat, repeatCpu;
    int32_t worstBlock;
    double worstNs, worstCpuNs;
    int32_t uneven;
    int32_t firstWorst;
    double firstWorstRepeatNs;
    double lesserSumNs; // the lesser times of the blocks both runs played, summed
  };
  const TCase cases[] = {
      {"a stall in one run", {10, 20, 100, 10}, {11, 21, 101, 11}, {12, 25, 10, 11}, {12, 26, 11, 12}, 1, 20, 21, 1, 2,
       10, 50},
      {"a slow block in both runs", {10, 50, 10}, {11, 51, 11}, {11, 60, 10}, {12, 58, 9}, 1, 50, 51, 0, 1, 60, 70},
      {"a stall in each run", {90, 10, 10}, {90, 10, 10}, {10, 10, 95}, {10, 10, 95}, 0, 10, 10, 2, 0, 10, 30},
      {"a shorter repeat", {10, 30, 80}, {10, 30, 80}, {10, 40}, {10, 40}, 1, 30, 30, 0, 1, 40, 40},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    bench::TRunFigures first, repeat;
    first.engineFrames = 2;
    first.voiceSlots = 5;
    first.blockNs = c.first;
    first.blockCpuNs = c.firstCpu;
    repeat.blockNs = c.repeat;
    repeat.blockCpuNs = c.repeatCpu;
    bench::CompareWithRepeat(first, repeat);
    EXPECT_TRUE(first.repeated);
    EXPECT_EQ(first.worstBothBlock, c.worstBlock);
    EXPECT_EQ(first.worstBothBlockNs, c.worstNs);
    EXPECT_EQ(first.worstBothBlockCpuNs, c.worstCpuNs);
    EXPECT_EQ(first.unevenBlocks, c.uneven);
    EXPECT_EQ(first.worstBlock, c.firstWorst);
    EXPECT_EQ(first.worstBlockRepeatNs, c.firstWorstRepeatNs);
    const double blocks = double(std::min(c.first.size(), c.repeat.size()));
    EXPECT_DOUBLE_EQ(first.bothNsPerVoiceSlotFrame, c.lesserSumNs / (blocks * 2.0 * 5.0));
  }
}

// The slot chain runs through macros (a module holds 99 children at most)
// and fills every routine slot with one module of one voice each, whatever
// the voices of the instrument.
TEST(EngineBench, TheSlotChainFillsEverySlot) {
  for (const int32_t voices : {1, 8}) {
    SCOPED_TRACE(voices);
    bench::TRig rig(1.0f, voices);
    bench::TPatch chain = bench::BuildSlotChain(rig, 799);
    EXPECT_TRUE(chain.Missing().empty());
    EXPECT_EQ(chain.parts.size(), 799u);
    EXPECT_EQ(EngineSlots.count, kMaxSlots);
    EXPECT_EQ(bench::TRig::VoiceSlots(), int64_t(kMaxSlots));
  }
}

// Each reference patch is silent until its notes come and sounds in both
// channels while they are held: the constants reach their inputs once the
// patch is built (processing restarts every event input from 0, which would
// leave oscillators silent and envelopes shut), the in-memory sound reaches
// the samplers, and the delays pass the poly patch's sound on.
struct TPatchCase {
  const char* name;
  bench::TPatch (*build)(bench::TRig&);
};

class PatchSound : public ::testing::TestWithParam<TPatchCase> {};

TEST_P(PatchSound, SilentBeforeItsNotesAndSoundingInBothChannelsWhileTheyAreHeld) {
  bench::TRig rig(1.0f, 8);
  bench::TPatch patch = GetParam().build(rig);
  EXPECT_TRUE(patch.Missing().empty());
  rig.StartClock();
  float before = 0.0f, held[2] = {0.0f, 0.0f};
  for (int32_t b = 0; b < rig.BlocksFor(0.1); ++b) {
    rig.RenderBlock();
    for (float v : rig.Output()) before = std::max(before, std::fabs(v));
  }
  for (int32_t k = 0; k < 8; ++k) rig.NoteOn(bench::ChordNote(k), 100);
  for (int32_t b = 0; b < rig.BlocksFor(0.5); ++b) {
    rig.RenderBlock();
    const std::vector<float>& out = rig.Output();
    for (size_t i = 0; i < out.size(); ++i) held[i % 2] = std::max(held[i % 2], std::fabs(out[i]));
  }
  EXPECT_LT(before, 1e-3f) << "silent before any note";
  EXPECT_GT(held[0], 0.05f) << "left";
  EXPECT_GT(held[1], 0.05f) << "right";
}

INSTANTIATE_TEST_SUITE_P(
    Patches, PatchSound,
    ::testing::Values(TPatchCase{"poly", bench::BuildPolySubtractive},
                      TPatchCase{"sampler", [](bench::TRig& r) { return bench::BuildSampler(r, bench::kGood); }},
                      TPatchCase{"resynth", bench::BuildResynth}),
    [](const ::testing::TestParamInfo<TPatchCase>& info) { return std::string(info.param.name); });

// The per-routine table in a quick run: every type with a per-sample routine
// has a row (one per quality where the routine depends on it), says whether
// it runs a voice loop, and has a figure for each voice count or says why it
// could not be measured alone; a type that cannot is listed, not crashed on.
TEST(EngineBench, TheRoutineTableHasARowForEveryRoutineAtEveryVoiceCount) {
  bench::TRoutineTableOptions options;
  options.voices = {1, 3};
  options.seconds = 0.005;
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  const bench::TRoutineTable table = bench::RunRoutineTable(options, out);
  const std::string text = ReadAll(out);
  std::fclose(out);

  const std::string kernels = RunnableVoiceKernels(RunnableVoiceKernelCount() - 1).name;
  EXPECT_NE(text.find("voice-loop kernels: " + kernels + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("type\tname\tloop\tV=1\tV=3\tspread\n"), std::string::npos) << text;

  const TRoutineTables& tables = RoutineTables();
  std::set<int32_t> listed;
  std::set<std::string> names;
  int32_t failures = 0;
  for (const bench::TRoutineRow& row : table.rows) {
    SCOPED_TRACE(std::to_string(row.type) + " " + row.name);
    listed.insert(row.type);
    EXPECT_TRUE(names.insert(std::to_string(row.type) + row.name).second) << "listed twice";
    EXPECT_TRUE(tables.audio.Find(kCatModule, row.type)) << "listed without a per-sample routine";
    EXPECT_EQ(row.voiceLoop, tables.voiceLoop.Find(kCatModule, row.type) != nullptr);
    if (!row.failure.empty()) {
      ++failures;
      EXPECT_TRUE(row.ns.empty());
      EXPECT_NE(text.find(row.name + "\t" + (row.voiceLoop ? "voice loop" : "per voice") +
                          "\tnot measured alone: " + row.failure),
                std::string::npos);
      continue;
    }
    ASSERT_EQ(row.ns.size(), options.voices.size());
    for (double ns : row.ns) EXPECT_TRUE(std::isfinite(ns) && ns >= 0.0) << ns;
  }
  EXPECT_EQ(failures, table.failures);
  for (int32_t type = 0; type < kModuleTypeCount; ++type) {
    if (!tables.audio.Find(kCatModule, type)) continue;
    EXPECT_TRUE(listed.count(type)) << "type " << type << " has no row";
  }

  // The routines of the reference patches are all measured alone, each
  // quality of the loop sampler on a row of its own.
  for (const char* name : {"Saw FM", "Pulse FM", "ADSR - Env", "2-Pole Filter", "Mixer 2", "}",
                           "Sampler Loop 'Poor'", "Sampler Loop 'Good'", "Sampler Loop 'Excellent'",
                           "Mod. Delay 'Good'", "Diffuser Delay 'Good'", "Resynth 'Good'"}) {
    const auto row = std::find_if(table.rows.begin(), table.rows.end(),
                                  [&](const bench::TRoutineRow& r) { return r.name == name; });
    ASSERT_NE(row, table.rows.end()) << name;
    EXPECT_EQ(row->failure, "") << name;
  }
  // The level meter and lamp have no output: they are measured watching a
  // heard signal.
  for (const TModuleType type : {kTypeLevelMeter, kTypeLevelLamp}) {
    const auto row = std::find_if(table.rows.begin(), table.rows.end(),
                                  [&](const bench::TRoutineRow& r) { return r.type == type.type; });
    ASSERT_NE(row, table.rows.end()) << type.type;
    EXPECT_EQ(row->failure, "") << type.type;
  }
}

// The routine table's "Sampler FM" loops by its sound's loop points. The
// sound the bench makes in memory has none (a loop of no length freezes the
// player and times a wrap every frame); the one asked to loop whole loops
// from its first frame to its end, as a WAV file without loop points opens.
TEST(EngineBench, TheMemorySoundAskedToLoopWholeLoopsFromItsStartToItsEnd) {
  bench::TRig rig(1.0f, 1);
  for (bool whole : {false, true}) {
    SCOPED_TRACE(whole ? "loop whole" : "no loop points");
    KSModul* sampler = rig.Insert(rig.Top(), kTypeSamplerFm, "Sampler FM");
    bench::LoadMemorySound(sampler, whole);
    ASSERT_EQ(sampler->GetSampleMap()->GetCount(), 1);
    IAudioFileBuf* sound = sampler->GetSampleMap()->GetAt(0)->GetSoundFile();
    ASSERT_NE(sound, nullptr);
    const int32_t length = sound->GetSampleBuf()->GetLength();
    EXPECT_GT(length, 0);
    EXPECT_EQ(sound->GetLoopStart(), 0);
    EXPECT_EQ(sound->GetLoopLength(), whole ? length : 0);
  }
}
