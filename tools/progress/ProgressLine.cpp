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

std::string GroupedCount(uint64_t count) {
    std::string digits = std::to_string(count);
    for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

std::string ClockTime(double seconds) {
    char text[32];
    if (!(seconds >= 0)) seconds = 0;
    if (seconds < 60) {
        std::snprintf(text, sizeof text, "%.1f s", std::floor(seconds * 10) / 10);
        return text;
    }
    const auto whole = static_cast<uint64_t>(seconds);
    if (whole < 3600) {
        std::snprintf(text, sizeof text, "%u:%02u", static_cast<unsigned>(whole / 60),
                      static_cast<unsigned>(whole % 60));
    } else {
        std::snprintf(text, sizeof text, "%llu:%02u:%02u",
                      static_cast<unsigned long long>(whole / 3600),
                      static_cast<unsigned>(whole / 60 % 60), static_cast<unsigned>(whole % 60));
    }
    return text;
}

ProgressLine::ProgressLine(ProgressOutput output) : output_(std::move(output)) {}

ProgressLine::~ProgressLine() {
    Abandon();
}

void ProgressLine::Begin(std::string name) {
    Abandon();
    // A name is shown as it is, but a control byte in it (a file name may hold any) would move
    // the cursor or break the line.
    for (char& c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    name_ = std::move(name);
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
    running_ = false;
    if (!counted_) {
        Clear();
        return;
    }
    const double elapsed = output_.seconds() - started_;
    std::string text = name_ + ": " + GroupedCount(done_) + " records in " + ClockTime(elapsed);
    if (elapsed > 0) {
        text += " (" + GroupedCount(static_cast<uint64_t>(std::llround(done_ / elapsed))) + "/s)";
    }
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
    std::string text = name_ + ": " + GroupedCount(done_);
    if (total_ > 0) {
        text += " of " + GroupedCount(total_) + " records (" +
                std::to_string(done_ >= total_ ? 100 : done_ * 100 / total_) + "%)";
    } else {
        text += " records";
    }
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
