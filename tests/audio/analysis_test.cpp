/*
 * Checks the period analysis of a sound and the "Anal" chunk that stores it in a sound file.
 * FloatSound builds mono float sounds. CreateAudioAnalysis turns one into an entry table, which
 * Entries copies out: the start of each window's period, then the sound's length. FindPeriodStart
 * and GetPeriod then look positions up in that table. The chunk tests write a file with
 * WriteToMemory, read it back with Open, and check the exact bytes in both byte orders and which
 * damaged tables are dropped. A sanitizer allocation hook, where there is one, bounds the memory
 * an analysis takes.
 */
#include "src/audio/analysis.h"
#include "src/audio/audiofile.h"
#include "tests/audio/audiotest.h"
#include "tests/common/testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>

using namespace audiotest;

// The sanitizers' allocator calls these on every allocation; without a
// sanitizer the program has no such function.
extern "C" __attribute__((weak)) int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void*, size_t), void (*free_hook)(const volatile void*));

namespace {

// The largest allocation since the last reset, where the sanitizer's
// allocator tells (false: it cannot be seen in this build).
std::atomic<size_t> largestAllocation{0};
// Raises largestAllocation to size with a compare-exchange loop. On failure compare_exchange_weak
// reloads seen, so the loop ends once the stored maximum is at least size or the store succeeded,
// and allocations on other threads never lower the maximum.
void NoteAllocation(const volatile void*, size_t size) {
  size_t seen = largestAllocation.load(std::memory_order_relaxed);
  while (size > seen && !largestAllocation.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
  }
}
// The install call takes a free hook as well; frees do not change the maximum.
void NoteFree(const volatile void*) {}
// The hook is installed only once, through the function-local static. With no sanitizer the weak
// symbol is null, so the call is skipped and the result is false. Each call resets the maximum, so
// the next measurement starts from zero.
bool WatchAllocations() {
  static const bool watching =
      __sanitizer_install_malloc_and_free_hooks && __sanitizer_install_malloc_and_free_hooks(NoteAllocation, NoteFree);
  largestAllocation = 0;
  return watching;
}

// Mono: channel 0 gets wave(i, rate) for each frame i, from 0 to length - 1.
IAudioBuf* FloatSound(int rate, int length, float (*wave)(int, int)) {
  IAudioBuf* b = CreateAudioBuf(1, 0, 32, 1, rate, length, 4);
  for (int i = 0; i < length; ++i) b->SetSample(i, wave(i, rate), 0);
  return b;
}

float Silence(int, int) { return 0.0f; }

// A 100 Hz sine that starts at 0.8 and decays by e^-3t. At 44100 frames a second its period is 441
// frames, so the period starts the analysis should find are multiples of 441.
float DecayingSine100(int i, int rate) {
  const double t = double(i) / rate;
  return float(0.8 * std::exp(-3.0 * t) * std::sin(2 * M_PI * 100.0 * t));
}

// GetEntryCount is only on the concrete TAudioAnalysis, so the reference is cast with
// dynamic_cast, which throws std::bad_cast for any other implementation.
std::vector<int32_t> Entries(IAudioAnalysis& a) {
  auto& t = dynamic_cast<TAudioAnalysis&>(a);
  return std::vector<int32_t>(a.GetEntries(), a.GetEntries() + t.GetEntryCount());
}

} // namespace

TEST(TAudioAnalysis, ShortSoundHasOneWindow) {
  EPtr<IAudioBuf> s(FloatSound(44100, 100, Silence));
  EPtr<IAudioAnalysis> a(CreateAudioAnalysis(*s));
  // The window is the rate times 0.005, truncated: 44100 gives 220.5, stored as 220. A 100-frame
  // sound is one window starting at 0, followed by the length 100.
  EXPECT_EQ(a->GetWindowLength(), 220);
  EXPECT_EQ(Entries(*a), (std::vector<int32_t>{0, 100}));
}

TEST(TAudioAnalysis, SilenceGivesOnePeriodPerWindow) {
  EPtr<IAudioBuf> s(FloatSound(44100, 1000, Silence));
  EPtr<IAudioAnalysis> a(CreateAudioAnalysis(*s));
  // Silence has no period, so each 220-frame window keeps its own start: 0 to 880, then the length
  // 1000.
  EXPECT_EQ(Entries(*a), (std::vector<int32_t>{0, 220, 440, 660, 880, 1000}));
}

TEST(TAudioAnalysis, DecayingSineFindsItsPeriod) {
  EPtr<IAudioBuf> s(FloatSound(44100, 22050, DecayingSine100));
  EPtr<IAudioAnalysis> a(CreateAudioAnalysis(*s));
  const std::vector<int32_t> e = Entries(*a);
  // There are floor(22050 / 220) + 2 = 102 entries. The length sits at the index ceil(22050 / 220)
  // = 101, after the 101 windows 0 to 100.
  ASSERT_EQ(e.size(), size_t(22050 / 220 + 2));
  const size_t K = (22050 + 219) / 220;
  EXPECT_EQ(e[K], 22050);
  int distinct = 0;
  // Interior windows: the search from them stays inside the sound.
  for (size_t j = 0; j * 220 + 1323 < 22050; ++j) {
    EXPECT_EQ(e[j] % 441, 0) << "window " << j << " starts at " << e[j];
    if (j > 0 && e[j] != e[j - 1]) ++distinct;
  }
  // Besides landing on multiples of 441, the starts must move forward, rather than all snapping to
  // a few periods.
  EXPECT_GT(distinct, 40);
  // Looking up a position inside the tenth period finds its start and length.
  int32_t position = 441 * 10 + 100;
  float length = 441.0f;
  a->GetPeriod(position, length);
  EXPECT_EQ(position, 441 * 10);
  EXPECT_EQ(length, 441.0f);
}

TEST(TAudioAnalysis, IntegerSourceLeavesTheTableAsItWas) {
  EPtr<IAudioBuf> s(FloatSound(44100, 1000, Silence));
  EPtr<IAudioAnalysis> a(CreateAudioAnalysis(*s));
  EPtr<IAudioBuf> ints(CreateAudioBuf(0, 1, 16, 1, 44100, 5000, 0));
  a->Analyse(*ints);
  EXPECT_EQ(Entries(*a), (std::vector<int32_t>{0, 220, 440, 660, 880, 1000}));
}

TEST(TAudioAnalysis, LowRatesKeepAWindowOfOneFrame) {
  for (int rate : {199, 100, 1, 0}) {
    EPtr<IAudioBuf> s(FloatSound(rate, 50, DecayingSine100));
    EPtr<IAudioAnalysis> a(CreateAudioAnalysis(*s));
    // At these rates rate * 0.005 is below 1 and truncates to 0, so the window is held at one
    // frame. With 50 frames this gives 50 windows, the length in slot 50 and one more slot: 52
    // entries.
    EXPECT_EQ(a->GetWindowLength(), 1) << rate;
    const std::vector<int32_t> e = Entries(*a);
    ASSERT_EQ(e.size(), 52u) << rate;
    EXPECT_EQ(e[50], 50) << rate;
  }
}

TEST(TAudioAnalysis, LookupsAtTheEdges) {
  EPtr<IAudioBuf> s(FloatSound(44100, 1000, Silence));
  EPtr<IAudioAnalysis> a(CreateAudioAnalysis(*s));
  struct Case {
    int32_t position, movedTo, window;
  } cases[] = {{0, 0, 0}, {-7, 0, 0}, {1, 0, 0}, {500, 440, 2}, {999, 880, 4}, {1000, 1000, 5}, {5000, 1000, 5}};
  for (const Case& c : cases) {
    int32_t p = c.position;
    // FindPeriodStart moves p to the start of the period containing it and returns that entry's
    // index. A negative position goes to 0, and a position at or past the length goes to slot 5,
    // holding 1000.
    EXPECT_EQ(a->FindPeriodStart(p), c.window) << c.position;
    EXPECT_EQ(p, c.movedTo) << c.position;
  }
  // No later start: the length falls back to 5 frames.
  int32_t p = 1000;
  float length = 10.0f;
  a->GetPeriod(p, length);
  EXPECT_EQ(length, 5.0f);
  p = 900;
  length = 10.0f;
  // Frame 900 lies in window 4, which starts at 880; its period runs to the next entry, the
  // length, so the length is 1000 - 880 = 120.
  EXPECT_EQ(a->GetPeriod(p, length), 4);
  EXPECT_EQ(p, 880);
  EXPECT_EQ(length, 120.0f);
}

// A damaged header can give a rate of billions of frames a second: the
// analysis of a short sound at such a rate finds the same single period and
// takes memory for the sound, not for the rate's window and search.
TEST(TAudioAnalysis, HighRatesTakeMemoryForTheSoundNotForTheRate) {
  constexpr int kLength = 16;
  for (int rate : {44100, kMaxFileRate, std::numeric_limits<int32_t>::max()}) {
    SCOPED_TRACE(rate);
    EPtr<IAudioBuf> s(FloatSound(rate, kLength, DecayingSine100));
    // Only the allocations made by CreateAudioAnalysis are measured, because the maximum is reset
    // just before it.
    const bool watching = WatchAllocations();
    EPtr<IAudioAnalysis> a(CreateAudioAnalysis(*s));
    if (watching) {
      EXPECT_LE(largestAllocation.load(), size_t(64 * 1024));
    }
    // The product is taken in double, so INT32_MAX gives a window of 10737418 frames without
    // overflowing int. The 16-frame sound still yields only {0, 16}.
    EXPECT_EQ(a->GetWindowLength(), std::max(1, int(rate * 0.005)));
    EXPECT_EQ(Entries(*a), (std::vector<int32_t>{0, kLength}));
  }
}

// When the length is a whole number of windows the length sits in the slot
// before the last one; lookups still find the periods.
TEST(TAudioAnalysis, LengthOfWholeWindowsStillFindsPeriods) {
  EPtr<IAudioBuf> s(FloatSound(44100, 880, Silence));
  EPtr<IAudioAnalysis> a(CreateAudioAnalysis(*s));
  // 880 is exactly 4 windows of 220: four starts, the length 880 in slot 4, and a trailing 0 in
  // slot 5.
  EXPECT_EQ(Entries(*a), (std::vector<int32_t>{0, 220, 440, 660, 880, 0}));
  int32_t p = 500;
  EXPECT_EQ(a->FindPeriodStart(p), 2);
  EXPECT_EQ(p, 440);
  p = 880;
  EXPECT_EQ(a->FindPeriodStart(p), 4);
  EXPECT_EQ(p, 880);
}

TEST(AnalysisChunk, BytesAreExactInBothByteOrders) {
  EPtr<IAudioBuf> s(FloatSound(44100, 1000, Silence));
  EPtr<IAudioAnalysis> a(CreateAudioAnalysis(*s));
  // The payload holds, in order: the entry count 6, the channel count 1, the window length 220,
  // three further header words, then the six entries. The tests below change the first three words
  // one at a time. 12 words make the 48 bytes of the chunk size.
  const std::vector<uint32_t> words = {6, 1, 220, 0, 32, 1, 0, 220, 440, 660, 880, 1000};
  for (int type : {4, 5}) {
    // Type 4 is written with order 0 and type 5 with order 1, the byte order of each file's other
    // chunks.
    const int order = type == 5;
    Bytes expected = Cat({Str("Anal"), U32(48, order)});
    for (uint32_t w : words) expected = Cat({expected, U32(w, order)});
    EPtr<IAudioBuf> sound(CreateAudioBuf(1, 0, 32, 1, 44100, 1000, 0));
    const Bytes file = WriteToMemory(type, *sound, 0, 0, 0, 1000, 60, a.Get());
    ASSERT_GE(file.size(), expected.size());
    // The analysis chunk comes last.
    EXPECT_EQ(testkit::Hex(Bytes(file.end() - long(expected.size()), file.end())), testkit::Hex(expected)) << type;
    std::string error;
    EPtr<IAudioFile> back(Open(file, type, &error));
    ASSERT_TRUE(back) << error;
    ASSERT_TRUE(back->GetAnalysis());
    EXPECT_EQ(back->GetAnalysis()->GetWindowLength(), 220);
    EXPECT_EQ(Entries(*back->GetAnalysis()), (std::vector<int32_t>{0, 220, 440, 660, 880, 1000}));
  }
}

TEST(AnalysisChunk, TableThatDoesNotFitTheSoundIsDropped) {
  auto anal = [](std::vector<uint32_t> words) {
    Bytes content;
    for (uint32_t w : words) content = Cat({content, U32(w, 0)});
    return Chunk("Anal", content, 0);
  };
  // Each case opens a 16-bit mono WAV of 1000 frames. The table is kept only when it fits this
  // sound, and a dropped table never stops the file from opening or changes its length. 0xFFFFFFFF
  // read as a signed entry is -1.
  const Bytes data = Chunk("data", Bytes(2000, 0), 0); // 1000 frames at 44100
  struct Case {
    const char* what;
    Bytes chunk;
    bool kept;
  } cases[] = {
      {"fits", anal({6, 1, 220, 0, 32, 1, 0, 220, 440, 660, 880, 1000}), true},
      {"wrong count", anal({5, 1, 220, 0, 32, 1, 0, 220, 440, 660, 1000}), false},
      {"wrong period", anal({6, 1, 200, 0, 32, 1, 0, 220, 440, 660, 880, 1000}), false},
      {"entry beyond the length", anal({6, 1, 220, 0, 32, 1, 0, 220, 440, 660, 880, 5000}), false},
      {"negative entry", anal({6, 1, 220, 0, 32, 1, 0, 0xFFFFFFFF, 440, 660, 880, 1000}), false},
      {"two channels", anal({6, 2, 220, 0, 32, 1, 0, 220, 440, 660, 880, 1000}), false},
      {"count beyond the chunk", anal({0x10000000, 1, 220, 0, 32, 1, 0, 220}), false},
      {"header cut short", anal({6, 1, 220}), false},
  };
  for (const Case& c : cases) {
    std::string error;
    EPtr<IAudioFile> f(Open(WavFile({FmtChunk(1, 44100, 16), data, c.chunk}), 4, &error));
    ASSERT_TRUE(f) << c.what << ": " << error;
    EXPECT_EQ(f->GetAnalysis() != nullptr, c.kept) << c.what;
    EXPECT_EQ(f->GetFileLength(), 1000) << c.what;
  }
}

TEST(AnalysisChunk, TakenAnalysisOutlivesTheFile) {
  EPtr<IAudioBuf> s(FloatSound(44100, 1000, Silence));
  EPtr<IAudioAnalysis> a(CreateAudioAnalysis(*s));
  const Bytes file = WriteToMemory(4, *s, 0, 0, 0, 1000, 60, a.Get());
  IAudioAnalysis* taken = nullptr;
  {
    EPtr<IAudioFile> f(Open(file, 4, nullptr));
    ASSERT_TRUE(f);
    // TakeAnalysis passes ownership to the caller: the analysis stays valid after the file is
    // destroyed, and the caller frees it with Delete.
    taken = f->TakeAnalysis();
  }
  ASSERT_TRUE(taken);
  EXPECT_EQ(Entries(*taken).back(), 1000);
  taken->Delete();
}

TEST(AnalysisChunk, SetAnalysisKeepsAnAnalysisTheFileHas) {
  EPtr<IAudioBuf> s(FloatSound(44100, 1000, Silence));
  EPtr<IAudioAnalysis> a(CreateAudioAnalysis(*s));
  EPtr<IAudioAnalysis> other(CreateAudioAnalysis(*s));
  EPtr<IAudioFile> f(Open(WriteToMemory(4, *s, 0, 0, 0, 1000, 60, a.Get()), 4, nullptr));
  ASSERT_TRUE(f);
  IAudioAnalysis* had = f->GetAnalysis();
  // other is not taken in: the file keeps the analysis it read, and other stays owned by its EPtr.
  f->SetAnalysis(other.Get());
  EXPECT_EQ(f->GetAnalysis(), had);
}
