// Surroundings without windows: every call is recorded, and questions are answered from a script.
#ifndef QZ_TESTS_SUPPORT_RECORDINGSURROUNDINGS_H
#define QZ_TESTS_SUPPORT_RECORDINGSURROUNDINGS_H

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "BuildSurroundings.h"

namespace qz {

// One call of the surroundings. operation is the operation's name ("ShowWaitCursor",
// "ShowArrowCursor", "AskQuestion", "ShowMessageBox", "ShowErrorBox", "OpenWindow", "ShowMessage",
// "MakeModal", "PumpMessages", "Dismiss"); text is its text or caption, empty for the others.
struct SurroundingsCall {
    std::string operation;
    std::string text;

    bool operator==(const SurroundingsCall&) const = default;
};

class RecordingSurroundings : public BuildSurroundings {
  public:
    // Questions take their answers from the script, in order; once it is used up they get
    // whenScriptEnds (Cancel unless told otherwise, so that an unexpected question stops a build).
    explicit RecordingSurroundings(std::vector<QuestionAnswer> script = {},
                                   QuestionAnswer whenScriptEnds = QuestionAnswer::Cancel);

    void ShowWaitCursor() override;
    void ShowArrowCursor() override;
    QuestionAnswer AskQuestion(const std::string& text) override;
    void ShowMessageBox(const std::string& text) override;
    void ShowErrorBox(const std::string& text) override;
    bool OpenWindow(const std::string& caption) override;
    void ShowMessage(const std::string& text) override;
    bool MakeModal(const std::string& caption) override;
    void PumpMessages() override;
    void Dismiss() override;

    const std::vector<SurroundingsCall>& Calls() const { return calls_; }
    // The texts of every call of one operation, in order.
    std::vector<std::string> TextsOf(const std::string& operation) const;
    std::size_t CountOf(const std::string& operation) const;

    // Called after each call is recorded: tests step in at a chosen moment of a build.
    std::function<void(const SurroundingsCall&)> onCall;

  private:
    void Record(const char* operation, const std::string& text);

    std::deque<QuestionAnswer> script_;
    QuestionAnswer whenScriptEnds_;
    std::vector<SurroundingsCall> calls_;
};

}  // namespace qz

#endif
