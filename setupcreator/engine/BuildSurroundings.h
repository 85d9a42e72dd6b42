// What a builder needs of the program around it besides the server and the files: cursor, boxes and
// the progress window. The windowed program, the command-line tool and the tests each supply one.
#ifndef QZ_CREATOR_BUILDSURROUNDINGS_H
#define QZ_CREATOR_BUILDSURROUNDINGS_H

#include <cstdint>
#include <functional>
#include <string>

namespace qz {

enum class QuestionAnswer { Yes, No, Cancel };

// done of total records of a form being exported: every few thousand records and once at the end
// with done == total (a form without records reports nothing). It runs inside the server call, on
// the build's thread: it may let window messages run, but nothing it lets run may start another
// build or server call.
using RecordProgress = std::function<void(const std::string& form, uint64_t done, uint64_t total)>;

class BuildSurroundings {
  public:
    virtual ~BuildSurroundings() = default;

    // The pointer shows that the program is busy from the start of a build to its final box.
    virtual void ShowWaitCursor() = 0;
    virtual void ShowArrowCursor() = 0;

    // A modal box over the main dialog: warning icon, buttons Yes, No and Cancel.
    virtual QuestionAnswer AskQuestion(const std::string& text) = 0;
    // A modal box with an OK button and no icon; returns when it is closed.
    virtual void ShowMessageBox(const std::string& text) = 0;
    // A modal box with the error icon and an OK button: a build that failed says why.
    virtual void ShowErrorBox(const std::string& text) = 0;

    // The progress window: open it with a caption (false when it cannot be created; the build
    // goes on without it), show a step text, disable the main dialog (the caption has no effect
    // on a window that is already open), let pending window messages run, and close it, enabling
    // the main dialog again.
    virtual bool OpenWindow(const std::string& caption) = 0;
    virtual void ShowMessage(const std::string& text) = 0;
    virtual bool MakeModal(const std::string& caption) = 0;
    virtual void PumpMessages() = 0;
    virtual void Dismiss() = 0;

    // How far a form's records are while they are exported; empty: no count is shown.
    RecordProgress recordProgress;
};

}  // namespace qz

#endif
