// The message log: server status entries rendered as six-line blocks on the messages page.
#include <array>

#include "MessageLog.h"

namespace qz::installer {

namespace {

const std::array<const char*, 5> kMessageTypeNames = {"OK", "WARNING", "ERROR", "FATAL",
                                                      "BAD STATUS"};

const std::string kHyphenLine = std::string(89, '-') + "\r\n";

const char* TextOrNull(const char* text) {
    return text ? text : "(null)";
}

}  // namespace

std::string MessageTypeName(uint32_t type) {
    // The client library produces no other type; an unknown one is still shown with its number.
    if (type < kMessageTypeNames.size()) return kMessageTypeNames[type];
    return "UNKNOWN TYPE " + std::to_string(type);
}

std::string StatusListBlocks(const ApiStatusList& status) {
    std::string blocks;
    if (!status.statusList) return blocks;
    // The first entry is always written; after it only the entries that report a failure.
    bool write = true;
    for (uint32_t i = 0; i < status.numItems; ++i) {
        const ApiStatusEntry& entry = status.statusList[i];
        if (entry.messageType == API_MESSAGE_ERROR || entry.messageType == API_MESSAGE_FATAL) {
            write = true;
        }
        if (!write) continue;
        blocks += kHyphenLine;
        blocks += "MESSAGE_TYPE - " + MessageTypeName(entry.messageType) + "\r\n";
        blocks += "MESSAGE_NUMBER - " + std::to_string(entry.messageNum) + "\r\n";
        blocks += std::string("MESSAGE_TEXT - ") + TextOrNull(entry.messageText) + "\r\n";
        blocks += std::string("APPENDED_TEXT - ") + TextOrNull(entry.appendedText) + "\r\n";
        blocks += kHyphenLine;
        write = false;
    }
    return blocks;
}

bool StatusListHasFailure(const ApiStatusList& status) {
    if (!status.statusList) return false;
    for (uint32_t i = 0; i < status.numItems; ++i) {
        uint32_t type = status.statusList[i].messageType;
        if (type != API_MESSAGE_OK && type != API_MESSAGE_WARNING) return true;
    }
    return false;
}

void RenderStatusList(ApiStatusList& status, InstallerWindow& window) {
    const std::string blocks = StatusListBlocks(status);
    ApiFreeStatusList(&status, 0);
    window.AppendMessageLog(blocks);
}

void AppendLogLine(InstallerWindow& window, const std::string& line) {
    window.AppendMessageLog(line + "\r\n");
}

}  // namespace qz::installer
