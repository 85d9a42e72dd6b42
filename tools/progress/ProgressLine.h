// How far a long run of records is, shown to a person at a command line: on a terminal one line
// per file, drawn again in place as the count grows; anywhere else (a pipe, a log file, CI) plain
// lines that are never drawn over. Where the lines go, the clock and whether the output is a
// terminal are handed in, so that what is shown at each moment can be checked exactly.
#ifndef QZ_TOOLS_PROGRESS_PROGRESSLINE_H
#define QZ_TOOLS_PROGRESS_PROGRESSLINE_H

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "ProgressText.h"

namespace qz::tools {

struct ProgressOutput {
    std::function<void(std::string_view)> write;
    std::function<double()> seconds;  // a clock that never goes back
    bool terminal = false;
    int columns = 0;  // of the terminal; 0 when not known
};

// Standard error as it is: a terminal or not, its width, the monotonic clock.
ProgressOutput StandardError();

using qz::ClockTime;
using qz::GroupedCount;

class ProgressLine {
  public:
    static constexpr double kRedrawSeconds = 0.1;  // a terminal's line: at most ten times a second
    static constexpr double kPlainLineSeconds = 10;  // elsewhere: one line every ten seconds

    explicit ProgressLine(ProgressOutput output);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // A file (or form) starts; its count is told by Update.
    void Begin(std::string name);
    // done of total records (total 0: not known).
    void Update(uint64_t done, uint64_t total);
    // The file is through: one final line with its count, time and rate, when any record was
    // counted; otherwise the live line is only taken away.
    void End();
    // The same, with a final line made elsewhere (the engine that timed the whole call).
    void EndWith(const std::string& finalLine);
    // The file failed: the live line is taken away, so that the error is read on a clean line.
    void Abandon();

    // Whether the count reached its total: the run went through every record, even when it
    // then reported some as refused.
    bool Finished() const { return counted_ && done_ == total_; }

    // The engine's and the client API's progress function: `context` is a ProgressLine.
    static void Report(void* context, uint64_t done, uint64_t total);

  private:
    std::string Live(double now) const;
    void Draw(const std::string& text);
    void Clear();

    ProgressOutput output_;
    std::string name_;
    bool running_ = false, counted_ = false, drawn_ = false;
    uint64_t done_ = 0, total_ = 0;
    double started_ = 0, countStarted_ = 0, lastShown_ = 0;
};

}  // namespace qz::tools

#endif
