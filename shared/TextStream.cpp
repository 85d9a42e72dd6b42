// Text files with CR LF line ends, written and read the way the system's text streams do it.
#include "TextStream.h"

#include <cerrno>
#include <cstring>
#include <vector>

namespace qz {

TextFileWriter::~TextFileWriter() {
    if (file_ != nullptr) {
        std::fclose(file_);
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
    if (file_ != nullptr) {
        std::fclose(file_);
    }
    path_ = path;
    error_.clear();
    errno = 0;
    file_ = std::fopen(path.c_str(), "wb");
    return file_ != nullptr || Fail("create the file");
}

bool TextFileWriter::Write(std::string_view text) {
    if (!error_.empty()) {
        return false;  // the first failure stands; the file is incomplete already
    }
    if (file_ == nullptr) {
        errno = 0;
        return Fail("write to the file (it is not open)");
    }
    errno = 0;
    // One pass: copy the runs between line feeds as they are and put CR LF for each line feed.
    while (!text.empty()) {
        const void* found = std::memchr(text.data(), '\n', text.size());
        const std::size_t run =
            found == nullptr ? text.size() : static_cast<const char*>(found) - text.data();
        if (run > 0 && std::fwrite(text.data(), 1, run, file_) != run) {
            return Fail("write to the file");
        }
        if (found == nullptr) {
            break;
        }
        if (std::fwrite("\r\n", 1, 2, file_) != 2) {
            return Fail("write to the file");
        }
        text.remove_prefix(run + 1);
    }
    return true;
}

bool TextFileWriter::Close() {
    if (file_ == nullptr) {
        return error_.empty();
    }
    errno = 0;
    const bool flushed = std::fflush(file_) == 0 && std::ferror(file_) == 0;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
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
    text.clear();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    std::string raw;
    char buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        raw.append(buffer, got);
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        return false;
    }
    text.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') {
            continue;
        }
        text.push_back(raw[i]);
    }
    return true;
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
