// Runs the creator's window tests inside a started toolkit, on the display that the test run
// provides.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/config.h>
#include <wx/fileconf.h>
#include <wx/init.h>

namespace {

// A failed toolkit check would open a box that nobody closes; it fails the test instead.
void FailOnAssert(const wxString& file, int line, const wxString& function,
                  const wxString& condition, const wxString& message) {
    ADD_FAILURE_AT(file.ToStdString().c_str(), line)
        << "toolkit check failed in " << function << ": " << condition << " " << message;
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    wxSetAssertHandler(FailOnAssert);
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv)) return 2;
    wxTheApp->SetAppName("QZSetupCreatorTest");
    wxTheApp->CallOnInit();
    const int status = RUN_ALL_TESTS();
    delete wxConfigBase::Set(nullptr);
    wxEntryCleanup();
    return status;
}
