// Form definitions with the source server's name taken out, made without the server.
#include <string>
#include <string_view>

#include "ContainerExport.h"

namespace qz {

namespace {

// The keyword prefixes of the form definition lines that name a server (definition-format.md):
// the join form's members and a field's menu start with a counted server, a table field's server
// line is the server alone.
constexpr std::size_t kPrefixLength = 20;
constexpr std::string_view kCountedServerPrefixes[] = {
    "   member-a       : ",
    "   member-b       : ",
    "      menu        : ",
};
constexpr std::string_view kTableFieldServerPrefix = "tablefield-server : ";

constexpr std::string_view kReferenceReplacement = "\\1\\@\\";

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// The length of the server part of a line that names the server where a server stands, and what
// takes its place; 0 when the line names no server there.
std::size_t ServerPlace(std::string_view line, std::string_view counted, std::string_view server,
                        std::string_view& replacement) {
    if (line.size() < kPrefixLength || line[kPrefixLength - 2] != ':') {
        return 0;
    }
    const std::string_view value = line.substr(kPrefixLength);
    for (std::string_view prefix : kCountedServerPrefixes) {
        if (StartsWith(line, prefix)) {
            replacement = kReferenceReplacement;
            return StartsWith(value, counted) ? counted.size() : 0;
        }
    }
    if (StartsWith(line, kTableFieldServerPrefix)) {
        replacement = "@";
        const bool whole = value == server || (value.size() == server.size() + 1 &&
                                               StartsWith(value, server) && value.back() == '\r');
        return whole ? server.size() : 0;
    }
    return 0;
}

}  // namespace

void RewriteServerName(std::string_view text, std::string_view serverName, const TextSink& sink) {
    if (serverName.empty()) {
        sink(text);
        return;
    }
    const std::string counted =
        "\\" + std::to_string(serverName.size()) + "\\" + std::string(serverName) + "\\";
    std::size_t copied = 0;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view replacement;
        const std::size_t length =
            ServerPlace(text.substr(start, end - start), counted, serverName, replacement);
        if (length != 0) {
            const std::size_t at = start + kPrefixLength;
            sink(text.substr(copied, at - copied));
            sink(replacement);
            copied = at + length;
        }
        start = end + 1;
    }
    sink(text.substr(copied));
}

std::string RewriteServerName(std::string_view text, std::string_view serverName) {
    std::string out;
    out.reserve(text.size());
    RewriteServerName(text, serverName, [&out](std::string_view piece) { out.append(piece); });
    return out;
}

}  // namespace qz
