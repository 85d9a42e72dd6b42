#include "ProgressLine.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qz::tools {

ProgressOutput StandardError() {
    ProgressOutput output;
    output.write = [](std::string_view text) {
        while (!text.empty()) {
            ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return;  // a closed output loses the progress, nothing else
            text.remove_prefix(static_cast<size_t>(written));
        }
    };
    output.seconds = [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    // A terminal that cannot move its cursor gets the plain lines.
    const char* term = std::getenv("TERM");
    output.terminal = isatty(STDERR_FILENO) && !(term && std::strcmp(term, "dumb") == 0);
    struct winsize size {};
    if (output.terminal && ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0)
        output.columns = size.ws_col;
    return output;
}

ProgressLine::ProgressLine(ProgressOutput output) : output_(std::move(output)) {}

ProgressLine::~ProgressLine() {
    Abandon();
}

void ProgressLine::Begin(std::string name) {
    Abandon();
    // A name is shown as it is, but a control byte in it (a file name may hold any) would move
    // the cursor or break the line.
    name_ = qz::PrintableName(name);
    running_ = true;
    counted_ = false;
    done_ = total_ = 0;
    started_ = lastShown_ = output_.seconds();
    // On a terminal the file is named at once: reading and parsing come before the first count.
    if (output_.terminal) Draw(name_ + ": starting");
}

void ProgressLine::Update(uint64_t done, uint64_t total) {
    if (!running_) return;
    const double now = output_.seconds();
    if (!counted_) {
        counted_ = true;
        countStarted_ = now;
    }
    done_ = done;
    total_ = total;
    if (output_.terminal) {
        if (now - lastShown_ < kRedrawSeconds) return;
        Draw(Live(now));
    } else {
        if (now - lastShown_ < kPlainLineSeconds) return;
        output_.write(Live(now) + "\n");
    }
    lastShown_ = now;
}

void ProgressLine::End() {
    if (!running_) return;
    if (!counted_) {
        Abandon();
        return;
    }
    EndWith(qz::RecordsDoneText(name_, done_, output_.seconds() - started_));
}

void ProgressLine::EndWith(const std::string& finalLine) {
    if (!running_) return;
    running_ = false;
    const std::string text = qz::PrintableName(finalLine);
    output_.write(output_.terminal ? "\r" + text + "\x1b[K\n" : text + "\n");
    drawn_ = false;
}

void ProgressLine::Abandon() {
    if (!running_) return;
    running_ = false;
    Clear();
}

void ProgressLine::Report(void* context, uint64_t done, uint64_t total) {
    static_cast<ProgressLine*>(context)->Update(done, total);
}

std::string ProgressLine::Live(double now) const {
    std::string text = qz::RecordsCountText(name_, done_, total_);
    // The rate counts from the first count, not from the start: reading the file is no record.
    const double counting = now - countStarted_;
    const double rate = done_ > 0 && counting > 0 ? done_ / counting : 0;
    if (rate > 0) text += ", " + GroupedCount(static_cast<uint64_t>(std::llround(rate))) + "/s";
    text += ", " + ClockTime(now - started_) + " elapsed";
    if (rate > 0 && total_ > done_) text += ", " + ClockTime((total_ - done_) / rate) + " left";
    return text;
}

void ProgressLine::Draw(const std::string& text) {
    // A line longer than the terminal would wrap, and the carriage return would then redraw only
    // its last row.
    std::string_view shown = text;
    if (output_.columns > 1 && shown.size() >= static_cast<size_t>(output_.columns)) {
        shown = shown.substr(0, static_cast<size_t>(output_.columns) - 1);
    }
    output_.write("\r" + std::string(shown) + "\x1b[K");
    drawn_ = true;
}

void ProgressLine::Clear() {
    if (!output_.terminal || !drawn_) return;
    output_.write("\r\x1b[K");
    drawn_ = false;
}

}  // namespace qz::tools
