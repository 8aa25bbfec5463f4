// What the program played, read back from the raw file that the test's ALSA
// `file` device writes (tests/drivers/alsa_config.h): waiting (on the event
// loop) for so many frames or for sound, and the level and pitch of a span.
// The sound runs in real time on the driver's own timer; a test waits on
// what the file holds, never on the clock.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace capture {

// What the driver writes: 16-bit stereo frames at 44.1 kHz.
constexpr double kFileRate = 44100.0;
constexpr int kFileChannels = 2;
constexpr double kFullScale = 32768.0;
constexpr int kLeft = 0, kRight = 1;
// How long the test waits for sound before it gives up: far beyond any
// healthy run, well inside the ctest timeout.
constexpr qint64 kPatienceMs = 40000;
// A frame count from seconds.
constexpr size_t Frames(double seconds) { return size_t(seconds * kFileRate); }

class Capture {
public:
  explicit Capture(std::string path) : path_(std::move(path)) {}
  size_t Frames() const {
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(path_, ec);
    return ec ? 0 : size_t(bytes) / (sizeof(int16_t) * kFileChannels);
  }
  // Waits (running the event loop) until the file holds `from + count`
  // frames; the device writes the file afresh when it is opened again after
  // a pause, and the span then counts from the new start. Returns the
  // frames of the span [from, from + count) of one channel, scaled to
  // -1..1, and sets `from` to where the span really began.
  std::vector<float> Wait(size_t& from, size_t count, int channel) {
    QElapsedTimer patience;
    patience.start();
    size_t seen = Frames();
    for (;;) {
      const size_t now = Frames();
      if (now < seen) from = 0; // written afresh
      seen = now;
      if (now >= from + count) break;
      if (patience.elapsed() > kPatienceMs) {
        ADD_FAILURE() << "the sound device wrote " << now << " frames, waited for " << from + count;
        return {};
      }
      QCoreApplication::sendPostedEvents();
      QApplication::processEvents(QEventLoop::AllEvents, 5);
      QThread::yieldCurrentThread();
    }
    return Read(from, count, channel);
  }
  // Waits for sound on a channel from `from` on (the device's queue delays
  // what the user did by a fraction of a second), then for `skip` frames
  // more to let it settle; returns the `count` frames after those and sets
  // `from` to where they begin.
  std::vector<float> WaitForSound(size_t& from, size_t skip, size_t count, int channel) {
    constexpr float kAudible = 0.01f;
    constexpr size_t kChunk = 4096;
    QElapsedTimer patience;
    patience.start();
    size_t at = from;
    size_t seen = Frames();
    for (;;) {
      const size_t now = Frames();
      if (now < seen) at = 0; // written afresh
      seen = now;
      if (now >= at + kChunk) {
        const std::vector<float> part = Read(at, kChunk, channel);
        auto loud = std::find_if(part.begin(), part.end(), [](float x) { return std::fabs(x) > kAudible; });
        if (loud != part.end()) {
          from = at + size_t(loud - part.begin()) + skip;
          return Wait(from, count, channel);
        }
        at += kChunk;
        continue;
      }
      if (patience.elapsed() > kPatienceMs) {
        ADD_FAILURE() << "no sound on channel " << channel << " in " << now << " frames";
        return {};
      }
      QCoreApplication::sendPostedEvents();
      QApplication::processEvents(QEventLoop::AllEvents, 5);
      QThread::yieldCurrentThread();
    }
  }
  std::vector<float> Read(size_t from, size_t count, int channel) const {
    std::vector<float> out;
    std::ifstream in(path_, std::ios::binary);
    in.seekg(std::streamoff(from * sizeof(int16_t) * kFileChannels));
    std::vector<int16_t> raw(count * kFileChannels);
    in.read(reinterpret_cast<char*>(raw.data()), std::streamsize(raw.size() * sizeof(int16_t)));
    const size_t got = size_t(in.gcount()) / (sizeof(int16_t) * kFileChannels);
    out.reserve(got);
    for (size_t i = 0; i < got; ++i) out.push_back(float(raw[i * kFileChannels + size_t(channel)] / kFullScale));
    return out;
  }

private:
  std::string path_;
};

inline double Rms(const std::vector<float>& v, size_t from = 0, size_t to = SIZE_MAX) {
  to = std::min(to, v.size());
  if (from >= to) return 0.0;
  double sum = 0.0;
  for (size_t i = from; i < to; ++i) sum += double(v[i]) * v[i];
  return std::sqrt(sum / double(to - from));
}

// The frequency from the rising zero crossings (interpolated between
// samples) over the whole span; 0 when there are fewer than two.
inline double RisingCrossingHz(const std::vector<float>& v) {
  double first = -1.0, last = -1.0;
  int count = 0;
  for (size_t i = 1; i < v.size(); ++i) {
    if (v[i - 1] < 0.0f && v[i] >= 0.0f) {
      const double at = double(i - 1) + double(-v[i - 1]) / double(v[i] - v[i - 1]);
      if (first < 0.0) first = at;
      last = at;
      ++count;
    }
  }
  return count < 2 ? 0.0 : (count - 1) * kFileRate / (last - first);
}

// The amplitude of the sine at a frequency in a span (a Hann-windowed
// look at that one frequency).
inline double LevelAt(const std::vector<float>& v, double hz) {
  double re = 0.0, im = 0.0, weights = 0.0;
  const double n = double(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / (n - 1.0));
    const double phase = 2.0 * M_PI * hz * double(i) / kFileRate;
    re += w * v[i] * std::cos(phase);
    im -= w * v[i] * std::sin(phase);
    weights += w;
  }
  return weights > 0.0 ? 2.0 * std::sqrt(re * re + im * im) / weights : 0.0;
}

// The largest magnitude of a span, and how many of its samples stand at
// full scale: what the 16-bit file holds when the sound clipped.
inline double Peak(const std::vector<float>& v) {
  double peak = 0.0;
  for (float x : v) peak = std::max(peak, double(std::fabs(x)));
  return peak;
}
inline size_t AtFullScale(const std::vector<float>& v) {
  constexpr float kTop = float((kFullScale - 1.0) / kFullScale);
  return size_t(std::count_if(v.begin(), v.end(), [](float x) { return std::fabs(x) >= kTop; }));
}

} // namespace capture
