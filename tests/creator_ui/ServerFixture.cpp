// Stand-in source servers with the demo content, and a program folder whose accounts file names
// one of them, shared by every test of the run that needs a server.
#include "ServerFixture.h"

#include <cstdlib>

#include <wx/combobox.h>
#include <wx/textctrl.h>

#include "DialogIds.h"
#include "Login.h"
#include "QzServerAdmin.h"

namespace qz::creator::test {

const std::string& EnsureServers() {
    static TempFolder servers;
    static const std::string failure = [] {
        setenv("QZ_SERVER_DIR", servers.FolderText().c_str(), 1);
        const platform::AdminResult created =
            platform::CreateServer(kServer, kPort, kUser, kPassword);
        if (!created.ok) return "creating the demo server: " + created.message;
        const platform::AdminResult loaded = platform::LoadDemoContent(kServer);
        if (!loaded.ok) return "loading the demo content: " + loaded.message;
        return std::string();
    }();
    return failure;
}

void ServerTest::SetUp() {
    ASSERT_EQ(EnsureServers(), "");
    WriteAccounts(
        "[SERVER]beta\r\n[PORT]9\r\n[USER]nobody\r\n[DSERVER]alpha\r\n[DPORT]2020\r\n"
        "[DUSER]Demo\r\n");
}

void ServerTest::WriteAccounts(const std::string& text) {
    WriteWholeFile(programFolder() + "QZUServers.svr", text);
}

void AnswerLogin(wxDialog* login, const std::string& user, const std::string& password) {
    wxStaticCast(login->FindWindow(Login::ID_USER), wxComboBox)->SetValue(user);
    wxStaticCast(login->FindWindow(Login::ID_PASSWORD), wxTextCtrl)->SetValue(password);
    Click(login, IDOK);
}

}  // namespace qz::creator::test
