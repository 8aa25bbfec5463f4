// hand_limit: the benchmark patches written by hand as one loop over the
// voices, structure of arrays, no engine around it: what an engine doing the
// same per-voice arithmetic could reach at best.
//
//   hand_limit --only PATCH [--voices N] [--seconds S] [--sound WAV]   (PATCH: R1, R2, R2E)
//
// Plays a held chord of one note a voice (the notes of engine_bench) for S
// seconds of sound (60 unless told) at 44.1 kHz in blocks of 224 frames and
// writes no file; prints the patch, a checksum of the sound (so that nothing
// is left out) and the processor time the playing took.
//
// Per voice and sample it does what the engine's voice loops do, in the
// same arithmetic: R1 a Saw FM and a Pulse FM with the mono LFO added to
// their frequency, the two-input mixer, an ADSR times the mix, a second ADSR
// times the cutoff depth into the state-variable 2-pole filter, the filter's
// low pass summed over the voices, then once for all voices the pan, the
// interpolating delay and the diffuser. R2 and R2E the stereo looping sample
// player (linear or 4-point cubic) with its declick hold, its ADSR and the
// stereo amp on its left channel, both summed over the voices. The LFO runs
// at the control rate, 200 Hz. --sound reads the samplers' tone from a WAV
// file (16-bit, stereo, 44.1 kHz, as bench/peers/tone.py writes it)
// instead of computing it, as the other players do.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr float kRate = 44100.0f;
constexpr int32_t kBlock = 224;
constexpr int32_t kControlFrames = 220; // 44100 / 200, whole frames
constexpr int32_t kMaxVoices = 256;
// The voices run in groups of eight, a vector of floats at x86-64-v3: a loop
// of a known count vectorises at -O2 too. The lanes past the last voice run
// on silent state and are summed nowhere.
constexpr int32_t kLanes = 8;
constexpr float kGuard = 1e-12f;
constexpr float kTwoOverRate = 2.0f / kRate;
constexpr float kOmegaOverRate = 6.283f / kRate;

int32_t ChordNote(int32_t k) { return 36 + (5 * k) % 64; }
float NoteHz(int32_t note) { return 440.0f * std::pow(2.0f, float(note - 69) / 12.0f); }

// c ? a : b kept a select, so that the loop stays free of jumps.
inline float Pick(bool c, float a, float b) {
  const uint32_t mask = 0u - uint32_t(c);
  uint32_t x, y;
  std::memcpy(&x, &a, 4);
  std::memcpy(&y, &b, 4);
  const uint32_t bits = (x & mask) | (y & ~mask);
  float r;
  std::memcpy(&r, &bits, 4);
  return r;
}
inline int32_t Pick(bool c, int32_t a, int32_t b) {
  const uint32_t mask = 0u - uint32_t(c);
  return int32_t((uint32_t(a) & mask) | (uint32_t(b) & ~mask));
}
inline float ClampSelect(float v, float lo, float hi) { return Pick(v >= lo, Pick(v > hi, hi, v), lo); }

// Eight running sums, added pairwise: the engine's sum over the voices.
float VoiceSum(int32_t voices, const float* __restrict x) {
  float lane[8] = {};
  int32_t v = 0;
  for (; v + 8 <= voices; v += 8)
    for (int32_t k = 0; k < 8; ++k) lane[k] += x[v + k];
  for (int32_t k = 0; v < voices; ++v, ++k) lane[k] += x[v];
  return ((lane[0] + lane[1]) + (lane[2] + lane[3])) + ((lane[4] + lane[5]) + (lane[6] + lane[7]));
}

// An ADSR's state as arrays; stage 0 releases, 1 decays, 3 attacks.
struct TAdsr {
  float out[kMaxVoices] = {}, decayPart[kMaxVoices] = {}, sustainLevel[kMaxVoices] = {}, peak[kMaxVoices] = {},
        attackStep[kMaxVoices] = {};
  int32_t stage[kMaxVoices] = {};
  float decay = 0.0f, release = 0.0f;

  // 10 ms attack, 300 ms decay, 400 ms release, the gate at `gate`.
  void Start(int32_t voices, float gate, float sustain) {
    decay = 1.0f - 1000.0f / 300.0f / kRate;
    release = 1.0f - 1000.0f / 400.0f / kRate;
    for (int32_t v = 0; v < voices; ++v) {
      attackStep[v] = 1000.0f / 10.0f / kRate * gate;
      peak[v] = gate;
      sustainLevel[v] = sustain * gate;
      decayPart[v] = gate - sustain * gate;
      stage[v] = 3;
    }
  }
};

// An ADSR's arrays as unaliased pointers, for the voice loops.
struct TAdsrRows {
  float* __restrict out;
  float* __restrict decayPart;
  const float* __restrict sustainLevel;
  const float* __restrict peak;
  const float* __restrict attackStep;
  int32_t* __restrict stage;
  float decay, release;
  explicit TAdsrRows(TAdsr& e)
      : out(e.out), decayPart(e.decayPart), sustainLevel(e.sustainLevel), peak(e.peak), attackStep(e.attackStep),
        stage(e.stage), decay(e.decay), release(e.release) {}
};

// One ADSR step of voice v.
inline float AdsrStep(const TAdsrRows& e, int32_t v) {
  const float o = e.out[v];
  const int32_t s = e.stage[v];
  const float released = (o + kGuard) * e.release;
  const float part = (e.decayPart[v] + kGuard) * e.decay;
  const float decayed = part + e.sustainLevel[v];
  const float attacked = o + e.attackStep[v];
  const bool over = attacked > e.peak[v];
  const float attackOut = Pick(over, e.peak[v], attacked);
  const bool releasing = s == 0, decaying = s == 1;
  const float out = Pick(releasing, released, Pick(decaying, decayed, attackOut));
  e.out[v] = out;
  e.decayPart[v] = Pick(decaying, part, e.decayPart[v]);
  e.stage[v] = Pick(releasing | decaying | !over, s, int32_t(1));
  return out;
}

// A delay line of the mono part.
struct TLine {
  std::vector<float> data;
  int32_t write = 0;
  explicit TLine(int32_t frames) : data(size_t(frames), 0.0f) {}
  int32_t size() const { return int32_t(data.size()); }
};

struct TSound {
  double left = 0.0, right = 0.0; // sums of the output, the checksum
  void Add(const float* l, const float* r, int32_t frames) {
    for (int32_t i = 0; i < frames; ++i) {
      left += l[i];
      right += r[i];
    }
  }
};

// ---------------------------------------------------------------------------
// R1: the subtractive voice.

struct TSubtractive {
  int32_t voices;
  float hz[kMaxVoices] = {}, sawPhase[kMaxVoices] = {}, pulsePhase[kMaxVoices] = {}, pulseOut[kMaxVoices] = {},
      pulseLevel[kMaxVoices] = {}, hp[kMaxVoices] = {}, bp[kMaxVoices] = {}, lp[kMaxVoices] = {};
  int32_t pulseHalf[kMaxVoices] = {};
  TAdsr amp, cutoff;
  float lfoPhase = 0.0f, lfo = 0.0f;
  float damping, limit;
  TLine modDelay{int32_t(kRate * 0.1f)}, diffuser{int32_t(kRate * 0.023f) + 1};
  int32_t diffuserRead = 1;
  float sawLevel = 0.08f, pulseLevel1 = 0.05f, pulseWidth = 0.4f, gain1 = 1.0f, gain2 = 1.0f, depth = 2500.0f;

  explicit TSubtractive(int32_t n) : voices(n) {
    for (int32_t v = 0; v < voices; ++v) hz[v] = NoteHz(ChordNote(v));
    amp.Start(voices, 100.0f / 127.0f, 0.7f);
    cutoff.Start(voices, 100.0f / 127.0f, 0.3f);
    const float res = 0.6f;
    damping = 2.0f - 2.0f * res;
    limit = (1.3075f + res) * res * 0.293f + 0.7352f;
  }

  // The LFO: a 5 Hz sine of depth 2 Hz, one value for all voices.
  void Control() {
    lfoPhase += 5.0f / 200.0f;
    if (lfoPhase >= 1.0f) lfoPhase -= 1.0f;
    lfo = 2.0f * std::sin(6.2831853f * lfoPhase);
  }

  void Voices() {
    // Every value the loop reads more than once in a local, and the rows'
    // independence told: the loop runs voices side by side in vectors.
    const float f = lfo, sawLevel = this->sawLevel, pulseLevel1 = this->pulseLevel1, pulseWidth = this->pulseWidth,
                gain1 = this->gain1, gain2 = this->gain2, depth = this->depth, limit = this->limit,
                damping = this->damping;
    const int32_t voices = this->voices;
    const TAdsrRows amp(this->amp), cutoff(this->cutoff);
    for (int32_t v0 = 0; v0 < voices; v0 += kLanes)
#pragma GCC ivdep
      for (int32_t v = v0; v < v0 + kLanes; ++v) {
      const float inc = (hz[v] + f) * kTwoOverRate;
      const bool up = inc > 0.0f, down = inc < 0.0f;
      // Saw FM.
      float saw;
      {
        const float p = sawPhase[v] + inc;
        const float dUp = 1.0f - p, dDown = 1.0f + p;
        const bool wrapUp = up & !(0.5f * inc < dUp);
        const bool wrapDown = down & !(-0.5f * inc < dDown);
        const bool silent = (wrapUp & (inc > 1.0f)) | (wrapDown & (inc < -1.0f));
        const float q = 2.0f / inc;
        const float wrapOut = Pick(up, q - 1.0f, q + 1.0f) * Pick(up, dUp, dDown) * sawLevel;
        const bool wrap = wrapUp | wrapDown;
        saw = Pick(silent, 0.0f, Pick(wrap, wrapOut, p * sawLevel));
        sawPhase[v] = Pick(silent, 0.0f, Pick(wrap, p + Pick(up, -2.0f, 2.0f), p));
      }
      // Pulse FM.
      float pulse;
      {
        const float p = pulsePhase[v] + inc;
        const float lv = pulseLevel[v];
        const int32_t h = pulseHalf[v];
        const float o0 = pulseOut[v];
        const bool high = h != 0;
        const float m = Pick(up, inc, -inc);
        const float e = 2.0f * Pick(up, Pick(high, 1.0f, lv) - p, p - Pick(high, lv, -1.0f));
        const bool stay = m < e;
        const bool silent = !stay & (m > 1.0f);
        const bool wrap = up == high;
        const float q = e / m;
        const float sq = Pick(up, q, -q);
        const float latched = ClampSelect(pulseWidth, m - 1.0f, 1.0f - m);
        const float held = lv + Pick(high, 1.0f, -1.0f);
        const float t = Pick(stay, held, Pick(wrap, latched + sq, lv - sq));
        const float o = Pick(silent, 0.0f, pulseLevel1 * t);
        const bool turn = !stay & !silent;
        const float np = Pick(silent, 0.0f, Pick(turn & wrap, p + Pick(up, -2.0f, 2.0f), p));
        const bool moving = up | down;
        pulse = Pick(moving, o, o0);
        pulseOut[v] = pulse;
        pulsePhase[v] = Pick(moving, np, p);
        pulseLevel[v] = Pick(moving, Pick(turn & wrap, latched, lv), lv);
        pulseHalf[v] = Pick(moving, Pick(turn, int32_t(!high), h), h);
      }
      const float mix = (0.0f + gain1 * saw) + gain2 * pulse;
      const float vca = mix * AdsrStep(amp, v);
      const float freq = AdsrStep(cutoff, v) * depth;
      // The 2-pole filter.
      const float c = (hz[v] + freq) * kOmegaOverRate;
      const float positive = c >= 0.0f ? c : 0.0f;
      const float g = c > limit ? limit : positive;
      const float hpv = vca - lp[v] - bp[v] * damping;
      const float bpv = bp[v] + g * hpv;
      hp[v] = hpv;
      bp[v] = bpv;
      lp[v] = lp[v] + (g * bpv + kGuard);
    }
  }

  // The voices' sum panned to the middle, the left through the 12 ms
  // interpolating delay, the right through the 23 ms diffuser.
  void Mono(float& left, float& right) {
    const float x = VoiceSum(voices, lp);
    const float pan = 0.0f;
    const float l = (1.0f - pan) * x, r = (1.0f + pan) * x;
    {
      const int32_t length = modDelay.size();
      const float d = 12.0f * (kRate / 1000.0f);
      const int32_t n = int32_t(d);
      int32_t tap0 = modDelay.write - n;
      if (tap0 < 0) tap0 += length;
      int32_t tap1 = tap0 - 1;
      if (tap1 < 0) tap1 += length;
      modDelay.data[size_t(modDelay.write)] = l;
      if (++modDelay.write == length) modDelay.write = 0;
      left = modDelay.data[size_t(tap0)] + (modDelay.data[size_t(tap1)] - modDelay.data[size_t(tap0)]) * (d - float(n));
    }
    {
      const int32_t length = diffuser.size();
      if (++diffuser.write == length) diffuser.write = 0;
      const float g = 0.5f;
      const float read = diffuser.data[size_t(diffuserRead)];
      const float w = r - g * read;
      diffuser.data[size_t(diffuser.write)] = w;
      right = read + g * w;
      if (++diffuserRead == length) diffuserRead = 0;
    }
  }
};

// ---------------------------------------------------------------------------
// R2, R2E: the looping sampler.

constexpr int32_t kSoundFrames = 2 * 44100;
constexpr int32_t kMargin = 4;

// The sound of the sampler patches: two seconds of a stereo tone at middle
// C, a few partials with a slow tremolo, the right channel a little detuned.
std::vector<float> MakeTone(int32_t channel) {
  std::vector<float> s(size_t(kSoundFrames + 2 * kMargin), 0.0f);
  const double hz = 261.6256 * (channel == 0 ? 1.0 : 1.003);
  for (int32_t i = 0; i < kSoundFrames; ++i) {
    const double t = double(i) / 44100.0;
    double v = 0.0;
    for (int32_t k = 1; k <= 6; ++k) v += std::sin(2.0 * M_PI * hz * k * t) / k;
    v *= 0.25 * (0.8 + 0.2 * std::sin(2.0 * M_PI * 3.0 * t));
    s[size_t(i + kMargin)] = float(v);
  }
  return s;
}

// The tone as the file holds it, both channels with the margins of MakeTone;
// false when the file is missing or is not such a WAV.
std::string soundFile;
bool ReadTone(const std::string& path, std::vector<float>& left, std::vector<float>& right) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::vector<unsigned char> bytes;
  unsigned char chunk[65536];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
  std::fclose(f);
  auto u32 = [&](size_t at) {
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
  };
  auto u16 = [&](size_t at) { return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8; };
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(&bytes[8], "WAVE", 4) != 0)
    return false;
  bool format = false;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const size_t size = u32(at + 4), body = at + 8;
    if (size > bytes.size() - body) return false;
    if (std::memcmp(&bytes[at], "fmt ", 4) == 0 && size >= 16)
      format = u16(body) == 1 && u16(body + 2) == 2 && u32(body + 4) == 44100 && u16(body + 14) == 16;
    if (std::memcmp(&bytes[at], "data", 4) == 0) {
      if (!format || size < size_t(kSoundFrames) * 4) return false;
      left.assign(size_t(kSoundFrames + 2 * kMargin), 0.0f);
      right.assign(left.size(), 0.0f);
      auto sample = [&](size_t at) { return float(int16_t(u16(at))) / 32768.0f; };
      for (int32_t i = 0; i < kSoundFrames; ++i) {
        left[size_t(i + kMargin)] = sample(body + size_t(i) * 4);
        right[size_t(i + kMargin)] = sample(body + size_t(i) * 4 + 2);
      }
      return true;
    }
    at = body + size + (size & 1);
  }
  return false;
}

template <int Q> inline float Read(const float* s, int32_t i, float f) {
  if constexpr (Q == 1) {
    return s[i] + (s[i + 1] - s[i]) * f;
  } else {
    const float p0 = s[i], p1 = s[i + 1], p2 = s[i + 2], p3 = s[i + 3];
    const float m1 = 0.5f * (p2 - p0);
    const float m2 = 0.5f * (p3 - p1);
    const float c2 = 3.0f * (p2 - p1) - 2.0f * m1 - m2;
    const float c3 = 2.0f * (p1 - p2) + m1 + m2;
    return p1 + f * (m1 + f * (c2 + f * c3));
  }
}

struct TSampler {
  int32_t voices;
  int32_t quality; // 1 linear, 2 cubic
  std::vector<float> leftSound, rightSound;
  int32_t position[kMaxVoices] = {}, loopStart, loopEnd;
  float fraction[kMaxVoices] = {}, increment[kMaxVoices] = {}, heldLeft[kMaxVoices] = {}, heldRight[kMaxVoices] = {},
      left[kMaxVoices] = {}, right[kMaxVoices] = {};
  TAdsr env;
  float gainLeft, gainRight;

  TSampler(int32_t n, int32_t q) : voices(n), quality(q) {
    if (soundFile.empty()) {
      leftSound = MakeTone(0);
      rightSound = MakeTone(1);
    } else if (!ReadTone(soundFile, leftSound, rightSound)) {
      std::fprintf(stderr, "hand_limit: %s is not a 16-bit stereo WAV at 44.1 kHz of two seconds\n",
                   soundFile.c_str());
      std::exit(1);
    }
    // Loop from 200 ms for 1500 ms; the root key is middle C.
    loopStart = int32_t(200.0f * 44.1f);
    loopEnd = loopStart + int32_t(1500.0f * 44.1f);
    for (int32_t v = 0; v < voices; ++v) increment[v] = std::pow(2.0f, float(ChordNote(v) - 60) / 12.0f);
    env.Start(voices, 100.0f / 127.0f, 0.7f);
    const float g = std::pow(10.0f, -12.0f / 20.0f), pan = 0.0f;
    gainLeft = (1.0f - pan) * g;
    gainRight = (1.0f + pan) * g;
  }

  template <int Q> void Voices() {
    const float* l = leftSound.data() + kMargin - 1;
    const float* r = rightSound.data() + kMargin - 1;
    const int32_t voices = this->voices, loopEnd = this->loopEnd, loopLength = this->loopEnd - this->loopStart;
    const float gainLeft = this->gainLeft;
    const TAdsrRows env(this->env);
    for (int32_t v0 = 0; v0 < voices; v0 += kLanes)
#pragma GCC ivdep
      for (int32_t v = v0; v < v0 + kLanes; ++v) {
      const float a = AdsrStep(env, v);
      const float hl = 0.998f * heldLeft[v] + 1e-12f, hr = 0.998f * heldRight[v] + 1e-12f;
      heldLeft[v] = hl;
      heldRight[v] = hr;
      const int32_t i = position[v];
      const float fr = fraction[v];
      const float sl = Read<Q>(l, i, fr) * a + hl;
      const float sr = Read<Q>(r, i, fr) * a + hr;
      right[v] = sr; // read and kept, as the stereo player does; the amp takes the left
      // The stereo amp on the left channel.
      left[v] = gainLeft * sl;
      const float f = fr + increment[v];
      const int32_t n = int32_t(f);
      const int32_t ahead = i + n;
      const int32_t wrapped = Pick(ahead >= loopEnd, ahead - loopLength, ahead);
      position[v] = wrapped;
      fraction[v] = f - float(n);
    }
  }

  void Mono(float& outLeft, float& outRight) {
    const float x = VoiceSum(voices, left);
    outLeft = x;
    outRight = x * (gainRight / gainLeft);
  }
};

double ProcessSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

int Usage() {
  std::fprintf(stderr, "usage: hand_limit --only PATCH [--voices N] [--seconds S] [--sound WAV]   (PATCH: R1, R2, R2E)\n");
  return 2;
}

template <class TPatch, class TStep> void Play(TPatch& patch, TStep step, int64_t frames, TSound& sound) {
  float l[kBlock], r[kBlock];
  int32_t toControl = 0;
  for (int64_t done = 0; done < frames; done += kBlock) {
    for (int32_t i = 0; i < kBlock; ++i) {
      if (toControl-- == 0) {
        step.Control(patch);
        toControl = kControlFrames - 1;
      }
      step.Voices(patch);
      patch.Mono(l[i], r[i]);
    }
    sound.Add(l, r, kBlock);
  }
}

struct TSubtractiveStep {
  void Control(TSubtractive& p) const { p.Control(); }
  void Voices(TSubtractive& p) const { p.Voices(); }
};
template <int Q> struct TSamplerStep {
  void Control(TSampler&) const {}
  void Voices(TSampler& p) const { p.Voices<Q>(); }
};

} // namespace

int main(int argc, char** argv) {
  std::string patch;
  long voices = 64;
  double seconds = 60.0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
      patch = argv[++i];
    } else if (std::strcmp(argv[i], "--sound") == 0 && i + 1 < argc) {
      soundFile = argv[++i];
    } else if (std::strcmp(argv[i], "--voices") == 0 && i + 1 < argc) {
      char* end = nullptr;
      voices = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || voices < 1 || voices > kMaxVoices) return Usage();
    } else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      char* end = nullptr;
      seconds = std::strtod(argv[++i], &end);
      if (*end != '\0' || !(seconds > 0.0 && seconds <= 3600.0)) return Usage();
    } else {
      return Usage();
    }
  }
  const int64_t frames = int64_t(seconds * double(kRate));
  const double start = ProcessSeconds();
  TSound sound;
  if (patch == "R1") {
    auto* p = new TSubtractive(int32_t(voices));
    Play(*p, TSubtractiveStep{}, frames, sound);
    delete p;
  } else if (patch == "R2" || patch == "R2E") {
    auto* p = new TSampler(int32_t(voices), patch == "R2" ? 1 : 2);
    if (patch == "R2") Play(*p, TSamplerStep<1>{}, frames, sound);
    else Play(*p, TSamplerStep<2>{}, frames, sound);
    delete p;
  } else {
    return Usage();
  }
  const double used = ProcessSeconds() - start;
  std::printf("hand_limit %s V=%ld: %.1f s of sound, processor time %.3f s (%.3f %% of one core), checksum %.6g %.6g\n",
              patch.c_str(), voices, double(frames) / double(kRate), used, 100.0 * used * double(kRate) / double(frames),
              sound.left, sound.right);
  return 0;
}
