// The messages of one call, each text taken from the message catalog by number.
#include <algorithm>

#include "QzEngine.h"
#include "qzcatalog.h"

namespace qz::rpc {

// The catalog text is looked up at once. An unknown number gives "Message N" with its number, and
// `appended` is moved into the entry.
void Status::Add(uint32_t type, int32_t number, std::string appended) {
    const char* text = qzcatalog_text(number);
    entries_.push_back(
        {type, number, text ? text : "Message " + std::to_string(number), std::move(appended)});
}

uint32_t Status::Worst() const {
    // The highest type wins, which relies on the types being ordered by severity. An empty list
    // gives kOk.
    uint32_t worst = kOk;
    for (const StatusEntry& entry : entries_) worst = std::max(worst, entry.type);
    return worst;
}

std::string Status::Describe() const {
    static const char* const kNames[] = {"OK", "WARNING", "ERROR", "FATAL", "BAD STATUS"};
    std::string text;
    for (const StatusEntry& entry : entries_) {
        // Each entry becomes one line, such as "ERROR 17: text (appended)". A type of 5 or more
        // shows as BAD STATUS.
        text += entry.type < 5 ? kNames[entry.type] : "BAD STATUS";
        text += " " + std::to_string(entry.number) + ": " + entry.text;
        if (!entry.appended.empty()) text += " (" + entry.appended + ")";
        text += "\n";
    }
    return text;
}

}  // namespace qz::rpc
