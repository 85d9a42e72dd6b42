// Headless surroundings that record every call and answer questions from a script.
#include "RecordingSurroundings.h"

#include <algorithm>

namespace qz {

// The script is moved into a deque so that answers can be taken from its front in their given
// order.
RecordingSurroundings::RecordingSurroundings(std::vector<QuestionAnswer> script,
                                             QuestionAnswer whenScriptEnds)
    : script_(script.begin(), script.end()), whenScriptEnds_(whenScriptEnds) {}

void RecordingSurroundings::Record(const char* operation, const std::string& text) {
    calls_.push_back({operation, text});
    if (onCall) {
        // The reference points into calls_ and is valid only during the hook. A surroundings call
        // made from the hook records again and may reallocate the vector.
        onCall(calls_.back());
    }
}

void RecordingSurroundings::ShowWaitCursor() {
    // Operations without text are recorded with an empty string.
    Record("ShowWaitCursor", {});
}
void RecordingSurroundings::ShowArrowCursor() {
    Record("ShowArrowCursor", {});
}

QuestionAnswer RecordingSurroundings::AskQuestion(const std::string& text) {
    // The question is recorded before it is answered, so a hook sees it even when the script is
    // used up. Once the script is empty, every later question gets whenScriptEnds_.
    Record("AskQuestion", text);
    if (script_.empty()) {
        return whenScriptEnds_;
    }
    const QuestionAnswer answer = script_.front();
    script_.pop_front();
    return answer;
}

void RecordingSurroundings::ShowMessageBox(const std::string& text) {
    Record("ShowMessageBox", text);
}
void RecordingSurroundings::ShowErrorBox(const std::string& text) {
    Record("ShowErrorBox", text);
}

// Opening a window and making one modal always succeed here, so a build never takes its failure
// path through them.
bool RecordingSurroundings::OpenWindow(const std::string& caption) {
    Record("OpenWindow", caption);
    return true;
}
void RecordingSurroundings::ShowMessage(const std::string& text) {
    Record("ShowMessage", text);
}
bool RecordingSurroundings::MakeModal(const std::string& caption) {
    Record("MakeModal", caption);
    return true;
}
void RecordingSurroundings::PumpMessages() {
    Record("PumpMessages", {});
}
void RecordingSurroundings::Dismiss() {
    Record("Dismiss", {});
}

// Names must match exactly. An operation never called, or misspelt, gives an empty list.
std::vector<std::string> RecordingSurroundings::TextsOf(const std::string& operation) const {
    std::vector<std::string> texts;
    for (const SurroundingsCall& call : calls_) {
        if (call.operation == operation) {
            texts.push_back(call.text);
        }
    }
    return texts;
}

// The result equals TextsOf(operation).size(), without copying the texts.
std::size_t RecordingSurroundings::CountOf(const std::string& operation) const {
    return static_cast<std::size_t>(
        std::count_if(calls_.begin(), calls_.end(),
                      [&](const SurroundingsCall& call) { return call.operation == operation; }));
}

}  // namespace qz
