// Reading and writing the accounts file, whose lines are tags followed by their values.
#include "AccountsFile.h"

#include <fstream>

namespace qz::creator {

// Reads and writes the accounts file as groups of tagged lines: a server line, then optional port
// and user lines. Reading skips every line that does not begin with a server tag, and the server
// tag found (ordinary or default) decides which port and user tags may follow. Writing always
// emits all three lines for each entry, using empty text for an unset port or user, so reading
// that file back leaves both fields set.
const char* const kAccountsFileName = "QZUServers.svr";

namespace {

struct EntryTags {
    const char* server;
    const char* port;
    const char* user;
};
constexpr EntryTags kOrdinaryTags{"[SERVER]", "[PORT]", "[USER]"};
constexpr EntryTags kDefaultTags{"[DSERVER]", "[DPORT]", "[DUSER]"};

bool StartsWith(const std::string& line, const char* tag) {
    // compare from position 0 over the tag's length; a line shorter than the tag compares unequal
    // rather than throwing.
    return line.compare(0, std::char_traits<char>::length(tag), tag) == 0;
}

std::string Rest(const std::string& line, const char* tag) {
    // Only called after StartsWith matched, so the tag length never lies past the line's end.
    return line.substr(std::char_traits<char>::length(tag));
}

// A line ends at LF; a CR before it is dropped.
std::vector<std::string> ReadLines(std::istream& in) {
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

bool ReadAccountsFile(const std::string& path, std::vector<AccountEntry>& entries) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    const std::vector<std::string> lines = ReadLines(in);
    // No increment here: at also moves past the port and user lines consumed in the body.
    for (size_t at = 0; at < lines.size();) {
        const std::string& line = lines[at++];
        const EntryTags* tags = nullptr;
        if (StartsWith(line, kOrdinaryTags.server))
            tags = &kOrdinaryTags;
        else if (StartsWith(line, kDefaultTags.server))
            tags = &kDefaultTags;
        else
            continue;
        AccountEntry entry;
        entry.server = Rest(line, tags->server);
        entry.isDefault = tags == &kDefaultTags;
        // A port or user line of the other tag set, such as "[DPORT]" after "[SERVER]", is not
        // taken; the outer loop then skips it.
        if (at < lines.size() && StartsWith(lines[at], tags->port))
            entry.port = Rest(lines[at++], tags->port);
        if (at < lines.size() && StartsWith(lines[at], tags->user))
            entry.user = Rest(lines[at++], tags->user);
        entries.push_back(std::move(entry));
    }
    return true;
}

bool WriteAccountsFile(const std::string& path, const std::vector<AccountEntry>& entries) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    for (const AccountEntry& entry : entries) {
        const EntryTags& tags = entry.isDefault ? kDefaultTags : kOrdinaryTags;
        out << tags.server << entry.server << "\r\n"
            << tags.port << entry.port.value_or("") << "\r\n"
            << tags.user << entry.user.value_or("") << "\r\n";
    }
    // close flushes the buffered text, so the stream state checked next also covers failed writes.
    out.close();
    return static_cast<bool>(out);
}

}  // namespace qz::creator
