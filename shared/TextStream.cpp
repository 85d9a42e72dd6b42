// Text files with CR LF line ends, written and read the way the system's text streams do it.
#include "TextStream.h"
#include "WholeFile.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <utility>
#include <cstring>
#include <vector>

namespace qz {

namespace {

// Texts shorter than this are copied into the buffer; longer ones are written from where they lie.
constexpr std::size_t kBufferSize = 64 * 1024;
// Pieces handed to one writev: runs between line feeds and the CR LF after each.
constexpr int kPiecesPerCall = 1024;

const char kLineEnd[] = "\r\n";

// Writes every byte of the pieces, however many calls the system takes; consumes the array. False
// with errno set when the system refuses.
bool WriteAll(int descriptor, iovec* pieces, int count) {
    while (count > 0) {
        const ssize_t wrote = writev(descriptor, pieces, count);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        std::size_t left = static_cast<std::size_t>(wrote);
        while (count > 0 && left >= pieces->iov_len) {
            left -= pieces->iov_len;
            ++pieces;
            --count;
        }
        if (count > 0) {
            pieces->iov_base = static_cast<char*>(pieces->iov_base) + left;
            pieces->iov_len -= left;
        }
    }
    return true;
}

}  // namespace

TextFileWriter::~TextFileWriter() {
    // As a stream closed without a word: what is gathered still reaches the file.
    if (descriptor_ >= 0) {
        if (error_.empty()) Flush();
        close(descriptor_);
    }
}

bool TextFileWriter::Fail(const char* what) {
    const int code = errno;
    if (error_.empty()) {
        error_ = std::string("Cannot ") + what + " \"" + path_ + "\"";
        if (code != 0) {
            error_ += ": ";
            error_ += std::strerror(code);
        }
        error_ += ".";
    }
    return false;
}

bool TextFileWriter::Open(const std::string& path) {
    if (descriptor_ >= 0) {
        if (error_.empty()) Flush();
        close(descriptor_);
    }
    path_ = path;
    error_.clear();
    buffered_ = 0;
    errno = 0;
    descriptor_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return descriptor_ >= 0 || Fail("create the file");
}

bool TextFileWriter::Flush() {
    if (buffered_ == 0) {
        return true;
    }
    iovec piece = {buffer_.get(), buffered_};
    buffered_ = 0;
    return WriteAll(descriptor_, &piece, 1) || Fail("write to the file");
}

bool TextFileWriter::Write(std::string_view text) {
    if (!error_.empty()) {
        return false;  // the first failure stands; the file is incomplete already
    }
    if (descriptor_ < 0) {
        errno = 0;
        return Fail("write to the file (it is not open)");
    }
    errno = 0;
    if (text.size() < kBufferSize / 4) {
        if (!buffer_) {
            buffer_.reset(new char[kBufferSize]);
        }
        // At most every byte a line feed: twice the text fits whenever this much room is left.
        if (kBufferSize - buffered_ < 2 * text.size() && !Flush()) {
            return false;
        }
        char* out = buffer_.get() + buffered_;
        for (const char c : text) {
            if (c == '\n') {
                *out++ = '\r';
            }
            *out++ = c;
        }
        buffered_ = static_cast<std::size_t>(out - buffer_.get());
        return true;
    }
    if (!Flush()) {
        return false;
    }
    // One pass: the runs between line feeds as they are, CR LF for each line feed.
    iovec pieces[kPiecesPerCall];
    int count = 0;
    while (!text.empty()) {
        const void* found = std::memchr(text.data(), '\n', text.size());
        const std::size_t run =
            found == nullptr ? text.size() : static_cast<const char*>(found) - text.data();
        if (run > 0) {
            pieces[count++] = {const_cast<char*>(text.data()), run};
        }
        if (found == nullptr) {
            break;
        }
        pieces[count++] = {const_cast<char*>(kLineEnd), 2};
        text.remove_prefix(run + 1);
        if (count > kPiecesPerCall - 2) {
            if (!WriteAll(descriptor_, pieces, count)) {
                return Fail("write to the file");
            }
            count = 0;
        }
    }
    return WriteAll(descriptor_, pieces, count) || Fail("write to the file");
}

bool TextFileWriter::Close() {
    if (descriptor_ < 0) {
        return error_.empty();
    }
    errno = 0;
    const bool flushed = error_.empty() ? Flush() : false;
    const bool closed = close(descriptor_) == 0;
    descriptor_ = -1;
    if (!flushed || !closed) {
        return Fail("finish writing the file");
    }
    return error_.empty();
}

bool WriteTextFile(const std::string& path, std::string_view text, std::string* error) {
    TextFileWriter writer;
    const bool ok = writer.Open(path) && writer.Write(text) && writer.Close();
    if (!ok && error != nullptr) {
        *error = writer.Error();
    }
    return ok;
}

bool ReadTextFile(const std::string& path, std::string& text) {
    std::optional<std::string> read = ReadWholeFile(path, {.followLinks = true, .foldCrLf = true});
    text = read ? std::move(*read) : std::string();
    return read.has_value();
}

std::string OpenablePath(std::string_view path) {
    std::string result(path);
    for (char& c : result) {
        if (c == '\\') {
            c = '/';
        }
    }
    return result;
}

}  // namespace qz
