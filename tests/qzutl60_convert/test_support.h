// Helpers shared by the conversion tests: iconv(3) and python3 as reference converters, byte-string
// formatting for failure messages, and temporary files.
#pragma once

#include <iconv.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>

#include "TempFolder.h"
#include "TestFiles.h"

namespace qztest {

// Converts text with glibc's iconv; nullopt when iconv rejects any of it.
// Descriptors are opened once per pair and kept until the process ends.
struct IconvDescriptors {
    std::map<std::pair<std::string, std::string>, iconv_t> open;
    ~IconvDescriptors() {
        for (auto& entry : open)
            if (entry.second != (iconv_t)-1) iconv_close(entry.second);
    }
};

inline std::optional<std::string> Iconv(const char* to, const char* from, const std::string& text) {
    static IconvDescriptors descriptors;
    iconv_t& cd = descriptors.open[{to, from}];
    if (!cd) cd = iconv_open(to, from);
    if (cd == (iconv_t)-1) return std::nullopt;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::string out(text.size() * 8 + 16, '\0');
    char* in_ptr = const_cast<char*>(text.data());
    size_t in_left = text.size();
    char* out_ptr = out.data();
    size_t out_left = out.size();
    bool ok = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left) != (size_t)-1 &&
              iconv(cd, nullptr, nullptr, &out_ptr, &out_left) != (size_t)-1;
    if (!ok) return std::nullopt;
    out.resize(out.size() - out_left);
    return out;
}

// Shows bytes as printable ASCII with everything else as \xNN.
inline std::string Hex(const std::string& bytes) {
    std::string shown;
    char buffer[8];
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            shown += static_cast<char>(c);
        } else {
            std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
            shown += buffer;
        }
    }
    return shown;
}

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs a python3 program with input on its standard input and returns its standard output;
// nullopt when it fails.
inline std::optional<std::string> RunPython(const std::string& program, const std::string& input) {
    qz::test::TempFolder dir("qzconv");
    WriteFile(dir / "program.py", program);
    WriteFile(dir / "input", input);
    std::string command = "python3 '" + (dir / "program.py").string() + "' < '" +
                          (dir / "input").string() + "' > '" + (dir / "output").string() + "'";
    if (std::system(command.c_str()) != 0) return std::nullopt;
    return qz::test::ReadFile(dir / "output");
}

}  // namespace qztest
