// Text files as the system's text streams see them: "\n" is stored as CR LF and read back as "\n".
#ifndef QZ_SHARED_TEXTSTREAM_H
#define QZ_SHARED_TEXTSTREAM_H

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace qz {

// An output text stream. Every "\n" written is stored as CR LF; every failure is kept as a message
// naming the file and the system's reason, so callers can report what went wrong. Short texts are
// gathered in a small buffer; a long one goes to the file straight from the caller's memory, its
// lines and their CR LF ends handed over together, without being copied first.
class TextFileWriter {
  public:
    TextFileWriter() = default;
    ~TextFileWriter();
    TextFileWriter(const TextFileWriter&) = delete;
    TextFileWriter& operator=(const TextFileWriter&) = delete;

    // Creates the file, or empties an existing one.
    bool Open(const std::string& path);
    bool Write(std::string_view text);
    // Flushes and closes; a write that failed only at flush time shows up here.
    bool Close();

    // Empty while nothing has failed.
    const std::string& Error() const { return error_; }

  private:
    bool Fail(const char* what);
    bool Flush();

    int descriptor_ = -1;
    std::unique_ptr<char[]> buffer_;
    std::size_t buffered_ = 0;
    std::string path_;
    std::string error_;
};

// Creates (or empties) the file and writes the text through a text stream.
bool WriteTextFile(const std::string& path, std::string_view text, std::string* error = nullptr);

// Reads the whole file as a text stream reads it: each CR LF pair becomes "\n". False when the
// file cannot be opened or read.
bool ReadTextFile(const std::string& path, std::string& text);

// Paths inside setup files keep backslashes; this turns them into the separator of this machine.
std::string OpenablePath(std::string_view path);

}  // namespace qz

#endif
