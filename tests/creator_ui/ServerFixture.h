// Stand-in source servers with the demo content, and a program folder whose accounts file names
// one of them, shared by every test of the run that needs a server.
#ifndef QZ_TESTS_CREATOR_UI_SERVERFIXTURE_H
#define QZ_TESTS_CREATOR_UI_SERVERFIXTURE_H

#include <string>

#include <gtest/gtest.h>

#include "UiTest.h"

namespace qz::creator::test {

// Server "alpha" (port 2020) holds the demo content; user "Demo" with password "demo-secret".
inline constexpr const char* kServer = "alpha";
inline constexpr int kPort = 2020;
inline constexpr const char* kUser = "Demo";
inline constexpr const char* kPassword = "demo-secret";

// Creates the servers on first need, once per run, in a temporary server folder that goes with
// the run; the failure's text when they cannot be made, else empty.
const std::string& EnsureServers();

// A fresh program folder whose accounts file makes "alpha" the default.
class ServerTest : public testing::Test {
  protected:
    void SetUp() override;
    std::string programFolder() const { return folder_.FolderText(); }
    void WriteAccounts(const std::string& text);

    TempFolder folder_;
};

// Answers the login dialog that is up: user, password, OK.
void AnswerLogin(wxDialog* login, const std::string& user, const std::string& password);

}  // namespace qz::creator::test

#endif
