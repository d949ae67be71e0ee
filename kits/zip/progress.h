#pragma once
#include <cstdint>
#include <string>

namespace vortel::zip {

// What a long kit operation is doing when it reports progress.
enum class Action {
  kExtract,         // decoding a member (bytes of member data)
  kAdd,             // compressing a new member (bytes of the disk file)
  kCopy,            // copying kept members into a rebuilt archive (bytes of member data)
  kRemove,          // dropping members (members)
  kSaveDirectory,   // writing the central directory (records)
  kEncrypt,         // encrypting an existing member (bytes of member data)
};

class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  // `done` of `total` for the member `name`; false stops the operation with kAborted.
  virtual bool on_progress(Action action, uint64_t done, uint64_t total, const std::string& name) = 0;
};

// Reports at most once per `interval` units of work (and always at the end), so that the sink
// is not called per buffer for fast operations; throws kAborted when the sink says stop.
class ProgressMeter {
 public:
  ProgressMeter(ProgressSink* sink, Action action, uint64_t total, std::string name, uint64_t interval = 1 << 20)
      : sink_(sink), action_(action), total_(total), name_(std::move(name)), interval_(interval) {}
  void advance(uint64_t amount);
  void finish();

 private:
  void report();
  ProgressSink* sink_;
  Action action_;
  uint64_t total_;
  std::string name_;
  uint64_t interval_;
  uint64_t done_ = 0;
  uint64_t reported_ = 0;
};

}  // namespace vortel::zip
