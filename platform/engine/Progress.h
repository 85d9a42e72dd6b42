// How far one import or export of records is, told to the caller's progress function every few
// thousand records: a counter and a comparison per record, so that a million records pay nothing
// worth measuring.
#ifndef QZ_PLATFORM_ENGINE_PROGRESS_H
#define QZ_PLATFORM_ENGINE_PROGRESS_H

#include <cstdint>

#include "QzEngine.h"

namespace qz::rpc {

class Progress {
  public:
    static constexpr uint64_t kEvery = 4096;

    Progress(ProgressSink sink, uint64_t total) : sink_(sink), total_(total) {}
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Tells the count before the first record, so that a long run shows its size at once.
    void Start() {
        if (total_ > 0) Tell();
    }
    // One more record read or stored, whether or not it was accepted.
    void Step() {
        if (++done_ == next_) Tell();
    }
    // Every record is through: done and total are the records seen.
    void Finish() {
        total_ = done_;
        Tell();
    }

  private:
    void Tell() {
        next_ = done_ + kEvery;
        if (done_ > total_ && total_ > 0) total_ = done_;  // a count taken before rows were added
        if (sink_.func) sink_.func(sink_.context, done_, total_);
    }

    ProgressSink sink_;
    uint64_t total_ = 0;
    uint64_t done_ = 0;
    uint64_t next_ = kEvery;
};

}  // namespace qz::rpc

#endif
