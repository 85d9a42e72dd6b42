// The one login to a target: what counts as failure and what the error says.
#include <gtest/gtest.h>

#include <string>

#include "Fields.h"
#include "ServerFixture.h"
#include "TargetSession.h"

namespace {

using namespace qz::installer;
using namespace qz::testing;

// Login details of the test server that both tests of the suite use.
const char* const kServer = "session_target";
constexpr int kPort = 3131;
const char* const kUser = "Admin";
const char* const kPassword = "session-secret";

class TargetSessionTest : public ::testing::Test {
  protected:
    // The server is created once for the whole suite, not before each test.
    static void SetUpTestSuite() { CreateServer(kServer, kPort, kUser, kPassword); }
};

TEST_F(TargetSessionTest, a_failed_open_says_which_step_failed_and_keeps_the_servers_reason) {
    struct Case {
        // Each case keeps the login fields valid except for one.
        const char* name;
        TargetLogin login;
        const char* errorStart;  // the whole error when it ends in "."
    } cases[] = {
        {"wrong password",
         {kServer, kUser, "wrong", kPort},
         "Unable to login to the server.\nERROR 623: Authentication failed"},
        {"unknown server",
         {"nowhere", kUser, kPassword, kPort},
         "Unable to login to the server.\nERROR 90: "},
        {"port the client refuses",
         {kServer, kUser, kPassword, 70000},
         "Could not set the server port.\nERROR "},
        {"password over 30",
         {kServer, kUser, std::string(31, 'p'), kPort},
         qz::kPasswordTooLongText},
    };
    for (const Case& c : cases) {
        // A fresh session for each case, so no earlier open can hide a failure.
        TargetSession session;
        std::string error;
        EXPECT_FALSE(session.Open(c.login, &error)) << c.name;
        EXPECT_FALSE(session.IsOpen()) << c.name;
        EXPECT_EQ(session.server(), "") << c.name;
        const std::string start = c.errorStart;
        // A trailing "." marks a complete expected error. Any other text is only a prefix of the
        // error, which keeps the server's reason but must not end in a line feed.
        if (start.back() == '.') {
            EXPECT_EQ(error, start) << c.name;
        } else {
            EXPECT_EQ(error.rfind(start, 0), 0u) << c.name << ": " << error;
            EXPECT_NE(error.back(), '\n') << c.name;
        }
        // A failed open leaves no status items behind.
        EXPECT_EQ(session.status.numItems, 0u) << c.name;
    }
}

TEST_F(TargetSessionTest, an_open_session_reads_the_target_and_a_failed_reopen_closes_it) {
    TargetSession session;
    std::string error;
    ASSERT_TRUE(session.Open({kServer, kUser, kPassword, kPort}, &error)) << error;
    EXPECT_TRUE(session.IsOpen());
    EXPECT_EQ(session.server(), kServer);
    qz::QueryResult rows;
    // A query through the session's control proves the open session is usable.
    EXPECT_TRUE(qz::RunQuery(session.control, "SELECT name FROM filter", rows).ok);

    // A failed second open also closes the session that was open before it.
    EXPECT_FALSE(session.Open({kServer, kUser, "wrong", kPort}, &error));
    EXPECT_FALSE(session.IsOpen());
    EXPECT_EQ(session.server(), "");
}

}  // namespace
