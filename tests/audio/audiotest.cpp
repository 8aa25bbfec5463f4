/*
 * Reads test fixtures and their oracle table, builds WAV and AIFF images in memory chunk by chunk,
 * and runs them through the audio file layer or outside commands. U16 and U32 write little-endian
 * bytes when order is 0 and big-endian bytes otherwise. Chunk and Cat combine those pieces into
 * WavFile and AiffFile images, which Open reads from a memory stream. LoadAll copies an opened
 * file into a buffer, and WriteToMemory goes the other way, from a buffer to file bytes.
 */
#include "tests/audio/audiotest.h"

#include "tests/common/testkit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/wait.h>

namespace audiotest {

// The fixtures are found through the build, whatever folder a test runs in.
std::string FixturePath(const std::string& name) { return std::string(QV_AUDIO_FIXTURES) + "/" + name; }

// A path that cannot be opened yields an empty vector rather than an error.
Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Scans the text word by word and ignores unknown words. A "loop" word appends one entry, so
// repeated loop lines collect in order.
Oracle ParseProbe(const std::string& text) {
  Oracle o;
  std::istringstream in(text);
  std::string word;
  while (in >> word) {
    // Expects "frames N <word> RATE <word> CHANNELS"; the two filler words are read into word and
    // discarded.
    if (word == "frames") in >> o.frames >> word >> o.rate >> word >> o.channels;
    else if (word == "basenote") in >> o.basenote;
    else if (word == "loop") {
      Oracle::Loop l;
      in >> l.mode >> l.start >> l.end;
      o.loops.push_back(l);
    }
  }
  return o;
}

// Built on the first call and shared afterwards. Each "file NAME" line starts a new block, and the
// lines after it accumulate until the next header or the end of the file.
const std::map<std::string, Oracle>& Oracles() {
  static const std::map<std::string, Oracle> table = [] {
    std::map<std::string, Oracle> t;
    std::ifstream in(FixturePath("oracle.txt"));
    std::string line, name, block;
    auto flush = [&] {
      // Lines before the first header have no name, so they are dropped here.
      if (!name.empty()) t[name] = ParseProbe(block);
      block.clear();
    };
    while (std::getline(in, line)) {
      // rfind starting at position 0 only checks whether the line begins with "file ".
      if (line.rfind("file ", 0) == 0) {
        flush();
        name = line.substr(5);
      } else {
        block += line + "\n";
      }
    }
    flush();
    return t;
  }();
  return table;
}

std::vector<int16_t> Dump(const std::string& name) {
  Bytes b = ReadFileBytes(FixturePath(name + ".s16"));
  std::vector<int16_t> s(b.size() / 2);
  // Combines byte pairs as little-endian, so 0x34 0x12 becomes 0x1234. An odd trailing byte is
  // dropped by the halving above.
  for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t(b[2 * i] | (b[2 * i + 1] << 8));
  return s;
}

// For example, U16(0x1234, 1) gives 12 34, and order 0 gives 34 12.
Bytes U16(uint32_t v, int order) {
  return order ? Bytes{uint8_t(v >> 8), uint8_t(v)} : Bytes{uint8_t(v), uint8_t(v >> 8)};
}

Bytes U32(uint32_t v, int order) {
  return order ? Bytes{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}
               : Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

Bytes Str(const char* text) { return Bytes(text, text + std::strlen(text)); }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes r;
  for (const Bytes& p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

// The size field counts only the content. A 3-byte content with pad becomes 4+4+3+1 = 12 bytes.
Bytes Chunk(const char* id, const Bytes& content, int order, bool pad) {
  Bytes r = Cat({Str(id), U32(uint32_t(content.size()), order), content});
  if (pad && content.size() % 2) r.push_back(0);
  return r;
}

Bytes FmtChunk(int channels, uint32_t rate, int bits, int tag) {
  // Rounds bits up to whole bytes: 24 gives 3 and 12 gives 2. For 2 channels of 16 bits at 44100,
  // the byte rate is 176400 and the block size is 4.
  const int bps = (bits + 7) / 8;
  return Chunk("fmt ", Cat({U16(tag, 0), U16(channels, 0), U32(rate, 0), U32(rate * uint32_t(channels * bps), 0),
                            U16(channels * bps, 0), U16(bits, 0)}),
               0);
}

Bytes WavFile(std::initializer_list<Bytes> chunks) {
  Bytes body = Str("WAVE");
  for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
  // The RIFF size covers "WAVE" plus every chunk, and no pad byte is added here.
  return Chunk("RIFF", body, 0, false);
}

Bytes CommChunk(int channels, uint32_t frames, int bits, double rate) {
  uint8_t ext[10];
  WriteExtended80(rate, ext);
  // AIFF fields are big-endian, and the rate is stored as an 80-bit extended value.
  return Chunk("COMM", Cat({U16(channels, 1), U32(frames, 1), U16(bits, 1), Bytes(ext, ext + 10)}), 1);
}

Bytes AiffFile(std::initializer_list<Bytes> chunks, const char* formType) {
  Bytes body = Str(formType);
  for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
  return Chunk("FORM", body, 1, false);
}

IAudioFile* Open(const Bytes& bytes, int type, std::string* error, const char* path) {
  try {
    return OpenAudioStreamFile(std::make_unique<TMemAudioStream>(bytes, TStr(path)), type, 1024);
  } catch (const TError&) {
    // Takes the message from LastError before returning null.
    if (error) *error = LastError()->Expand().Std();
  }
  return nullptr;
}

IAudioBuf* LoadAll(IAudioFile& file) {
  IAudioBuf* b = CreateAudioBuf(1, 0, 32, file.GetChannels(), file.GetRate(), file.GetFileLength(), 4);
  file.LoadInto(b);
  // Runs after loading so the margins reflect the samples just read.
  b->RefreshMargins();
  return b;
}

Bytes WriteToMemory(int type, IAudioBuf& samples, int loopOn, int alternating, int loopStart, int loopEnd,
                    int rootKey, IAudioAnalysis* analysis) {
  // A raw pointer is kept so the bytes can be read after ownership moves into f. They are read in
  // the return statement, while f still holds the stream.
  auto* stream = new TMemAudioStream({}, TStr("/snd/out"));
  EPtr<IAudioFile> f(CreateAudioStreamFile(std::unique_ptr<TAudioStream>(stream), type, 0, 1, 16,
                                           samples.GetChannels(), samples.GetRate(), 1024, samples.GetLength(), loopOn,
                                           alternating, 1, loopStart, loopEnd, rootKey, analysis));
  f->WriteFrom(&samples, -1);
  return stream->Data();
}

ToolRun RunTool(const std::string& command) {
  ToolRun r{-1, {}};
  // Adding 2>&1 makes the output include stderr.
  std::FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  int status = pclose(p);
  // Both a popen failure and an abnormal exit report -1.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string ProbePath() { return QV_SFPROBE_PATH; }

} // namespace audiotest
