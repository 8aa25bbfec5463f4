/*
 * Simulates wave audio devices for tests. FakeWaves owns the Device records, and Open binds a
 * Handle to one of them. The test moves time forward with FakeWaves::Advance, which steps every
 * open handle. Each handle keeps a FIFO of queued buffers: output frames are appended to the
 * device's played samples, and input frames are filled from the installed source function. A
 * buffer that completes is flagged kWaveDone, counted, and may be posted to the notify queue.
 * Scripted faults set on a Device by direction and id take effect at the next Open or Advance.
 */
#include "platform/pcm.h"

#include <algorithm>
#include <atomic>
#include <deque>

namespace platform {

// The state of one device, shared between the test's controls and the open handle. handle points
// back at the open Handle and is nullptr while the device is closed; Open refuses a second open
// while it is set.
struct FakeWaves::Device {
  std::string name;
  bool input = false;
  bool supportsCdFormat = true;
  bool busy = false;
  std::string failure; // why every open fails; empty: it opens
  bool unplugged = false;
  Handle* handle = nullptr;
  int32_t opens = 0;
  std::vector<int16_t> played;
  uint64_t underrun = 0;
  uint64_t overrun = 0;
  uint64_t position = 0; // samples recorded so far (input)
  // Frames that the next Advance skips; xruns counts how many such injected gaps were consumed.
  uint32_t pendingXrun = 0;
  uint32_t xruns = 0;
};

class FakeWaves::Handle : public WaveDevice {
public:
  // The handle registers itself on the device, so IsOpen, Queued and FakeWaves::Advance reach it
  // through device_.handle.
  Handle(FakeWaves& owner, Device& device, MessageQueue* notify) : owner_(owner), device_(device), notify_(notify) {
    device_.handle = this;
    ++device_.opens;
  }
  ~Handle() override {
    // Queued buffers are returned first, flagged done and possibly posted, while the device link
    // is still valid.
    ReturnAll();
    device_.handle = nullptr;
    if (!device_.input && notify_) notify_->Post(kMsgOutputClose);
  }

  bool Queue(WaveBuffer* buffer) override {
    if (lost_ || !buffer) return false;
    // The done flag and recorded count are reset so that a reused buffer starts fresh.
    buffer->flags.fetch_and(~kWaveDone);
    buffer->flags.fetch_or(kWaveQueued);
    buffer->recorded = 0;
    queue_.push_back(buffer);
    return true;
  }
  void Pause() override { paused_ = true; }
  void Restart() override { paused_ = false; }
  void Start() override { started_ = true; }
  void Reset() override {
    started_ = false;
    ReturnAll();
  }
  uint32_t Xruns() const override { return device_.xruns; }
  bool IsLost() const override { return lost_; }
  uint32_t Done() const override { return done_.load(std::memory_order_acquire); }
  void SetBufferMessages(bool post) override { bufferMessages_.store(post); }

  size_t Queued() const { return queue_.size(); }

  // Input runs only after Start, and output runs unless paused. Example: pendingXrun 100 and
  // frames 256 give 100 silent frames played, or the input position moves on by 100 *
  // kWaveChannels, and 156 frames go to the queued buffers.
  void Advance(uint32_t frames) {
    if (lost_) return;
    if (device_.unplugged) {
      // An unplug is noticed here, not at Unplug. The handle turns lost, its buffers come back,
      // and kMsgDeviceLost goes out with 1 for input and 0 for output. After that, Queue and
      // Advance do nothing.
      lost_ = true;
      ReturnAll();
      if (notify_) notify_->Post(kMsgDeviceLost, device_.input ? 1 : 0);
      return;
    }
    if (device_.input ? !started_ : paused_) return;
    uint32_t remaining = frames;
    if (device_.pendingXrun) {
      // The frames go by unheard (output) or unrecorded (input).
      uint32_t missed = std::min(remaining, device_.pendingXrun);
      device_.pendingXrun = 0;
      ++device_.xruns;
      if (device_.input) device_.position += uint64_t(missed) * kWaveChannels;
      else device_.played.insert(device_.played.end(), size_t(missed) * kWaveChannels, 0);
      remaining -= missed;
    }
    while (remaining > 0) {
      if (queue_.empty()) {
        (device_.input ? device_.overrun : device_.underrun) += remaining;
        if (device_.input) device_.position += uint64_t(remaining) * kWaveChannels;
        return;
      }
      WaveBuffer* b = queue_.front();
      uint32_t bufferFrames = b->bytes / kWaveBytesPerFrame;
      // Example: a 1024-frame buffer with offset_ 1000 and remaining 256 takes 24 frames, finishes
      // that buffer, and the loop goes on with 232 frames on the next one.
      uint32_t take = std::min(remaining, bufferFrames - offset_);
      for (uint32_t i = 0; i < take * kWaveChannels; ++i) {
        int16_t& sample = b->data[offset_ * kWaveChannels + i];
        // The source gets a running per-sample index, channels interleaved; without a source the
        // buffer is filled with zeros.
        if (device_.input) sample = owner_.source_ ? owner_.source_(device_.position++) : 0;
        else device_.played.push_back(sample);
      }
      offset_ += take;
      remaining -= take;
      if (offset_ == bufferFrames) Finish();
    }
  }

private:
  // The front buffer is done.
  void Finish() {
    WaveBuffer* b = queue_.front();
    queue_.pop_front();
    // When ReturnAll finishes a buffer early, recorded counts only the frames filled so far.
    if (device_.input) b->recorded = offset_ * kWaveBytesPerFrame;
    offset_ = 0;
    b->flags.fetch_and(~kWaveQueued);
    b->flags.fetch_or(kWaveDone);
    // The release increment pairs with the acquire load in Done().
    done_.fetch_add(1, std::memory_order_release);
    if (notify_ && bufferMessages_.load())
      notify_->Post(device_.input ? kMsgInputData : kMsgOutputDone, reinterpret_cast<uintptr_t>(b));
  }
  void ReturnAll() {
    while (!queue_.empty()) Finish();
  }

  FakeWaves& owner_;
  Device& device_;
  MessageQueue* notify_;
  std::deque<WaveBuffer*> queue_;
  uint32_t offset_ = 0; // frames of the front buffer done
  bool paused_ = false;
  bool started_ = false;
  bool lost_ = false;
  std::atomic<bool> bufferMessages_{true};
  std::atomic<uint32_t> done_{0};
};

FakeWaves::FakeWaves() = default;

FakeWaves::~FakeWaves() {
  // A device still open at the end of a test is the driver's fault, but the
  // handle must not outlive its device.
  for (auto& d : devices_)
    if (d->handle) d->handle = nullptr;
}

// The id is the number of inputs added before this one, so ids count per direction in insertion
// order, which is the order Find walks.
int32_t FakeWaves::AddInput(const std::string& name, bool supportsCdFormat) {
  int32_t id = 0;
  for (auto& d : devices_) id += d->input ? 1 : 0;
  auto d = std::make_unique<Device>();
  d->name = name;
  d->input = true;
  d->supportsCdFormat = supportsCdFormat;
  devices_.push_back(std::move(d));
  return id;
}

int32_t FakeWaves::AddOutput(const std::string& name, bool supportsCdFormat) {
  int32_t id = 0;
  for (auto& d : devices_) id += d->input ? 0 : 1;
  auto d = std::make_unique<Device>();
  d->name = name;
  d->supportsCdFormat = supportsCdFormat;
  devices_.push_back(std::move(d));
  return id;
}

// Counts only devices of the asked direction; an id that is negative or too large yields nullptr.
FakeWaves::Device* FakeWaves::Find(bool input, int32_t id) const {
  int32_t n = 0;
  for (auto& d : devices_) {
    if (d->input != input) continue;
    if (n++ == id) return d.get();
  }
  return nullptr;
}

void FakeWaves::SetBusy(bool input, int32_t id, bool busy) {
  if (Device* d = Find(input, id)) d->busy = busy;
}

void FakeWaves::SetOpenFailure(bool input, int32_t id, const std::string& reason) {
  if (Device* d = Find(input, id)) d->failure = reason;
}

void FakeWaves::InjectXrun(bool input, int32_t id, uint32_t frames) {
  if (Device* d = Find(input, id)) d->pendingXrun = frames;
}

void FakeWaves::Unplug(bool input, int32_t id) {
  if (Device* d = Find(input, id)) d->unplugged = true;
}

void FakeWaves::Plug(bool input, int32_t id) {
  if (Device* d = Find(input, id)) d->unplugged = false;
}

void FakeWaves::SetInputSource(std::function<int16_t(uint64_t)> source) { source_ = std::move(source); }

std::vector<WaveDeviceInfo> FakeWaves::Inputs() {
  std::vector<WaveDeviceInfo> list;
  for (auto& d : devices_)
    if (d->input) list.push_back({d->name, "fake:" + d->name, d->supportsCdFormat});
  return list;
}

std::vector<WaveDeviceInfo> FakeWaves::Outputs() {
  std::vector<WaveDeviceInfo> list;
  for (auto& d : devices_)
    if (!d->input) list.push_back({d->name, "fake:" + d->name, d->supportsCdFormat});
  return list;
}

WaveResult FakeWaves::Open(bool input, int32_t id, MessageQueue* notify, std::unique_ptr<WaveDevice>& device) {
  Device* d = Find(input, id);
  // The reason is cleared on every call, so a failure text never outlives the open that set it.
  std::string& why = openFailure_[input ? 1 : 0];
  why.clear();
  // The order of the checks decides the result: a missing, unplugged or non-CD-format device is
  // kBadDevice before busy or already open gives kInUse.
  if (!d || d->unplugged || !d->supportsCdFormat) return WaveResult::kBadDevice;
  if (d->busy || d->handle) return WaveResult::kInUse;
  if (!d->failure.empty()) {
    why = d->failure;
    return WaveResult::kBadDevice;
  }
  // In half-duplex mode, an open device of the other direction blocks this open.
  if (halfDuplex_)
    for (auto& other : devices_)
      if (other->input != input && other->handle) return WaveResult::kInUse;
  device = std::make_unique<Handle>(*this, *d, notify);
  return WaveResult::kOk;
}

void FakeWaves::Advance(uint32_t frames) {
  for (auto& d : devices_)
    if (d->handle) d->handle->Advance(frames);
}

const std::vector<int16_t>& FakeWaves::Played(int32_t id) const {
  // An unknown id gets a static empty vector, so the returned reference stays valid.
  static const std::vector<int16_t> none;
  Device* d = Find(false, id);
  return d ? d->played : none;
}

uint64_t FakeWaves::Underrun(int32_t id) const {
  Device* d = Find(false, id);
  return d ? d->underrun : 0;
}

uint64_t FakeWaves::Overrun(int32_t id) const {
  Device* d = Find(true, id);
  return d ? d->overrun : 0;
}

size_t FakeWaves::Queued(bool input, int32_t id) const {
  Device* d = Find(input, id);
  return d && d->handle ? d->handle->Queued() : 0;
}

bool FakeWaves::IsOpen(bool input, int32_t id) const {
  Device* d = Find(input, id);
  return d && d->handle;
}

int32_t FakeWaves::Opens(bool input, int32_t id) const {
  Device* d = Find(input, id);
  return d ? d->opens : 0;
}

// ---------------------------------------------------------------------------

namespace {
std::atomic<WaveSystem*> installedWaves{nullptr};
}

WaveSystem& Waves() {
  WaveSystem* s = installedWaves.load();
  // With nothing installed, the ALSA system is used; SetWaveSystem returns the previous one so a
  // test can restore it.
  return s ? *s : AlsaWaves();
}

WaveSystem* SetWaveSystem(WaveSystem* system) { return installedWaves.exchange(system); }

} // namespace platform
