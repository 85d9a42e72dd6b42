// qzapi60 loads qzutl60.dll from beside itself, binds its registry functions by ordinal and takes
// the server folder from the server key; QZ_SERVER_DIR still overrides it.
#include <dlfcn.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "QzServerAdmin.h"
#include "TempFolder.h"
#include "qzapi.h"
#include "qzutl60.h"

namespace {

namespace fs = std::filesystem;

class ServerFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = folder_.Path();
        setenv("QZ_REGISTRY_DIR", (root_ / "registry").c_str(), 1);
        setenv("HOME", (root_ / "home").c_str(), 1);
        unsetenv("QZ_SERVER_DIR");
    }
    void TearDown() override {
        unsetenv("QZ_REGISTRY_DIR");
        unsetenv("QZ_SERVER_DIR");
    }

    // Creates a server in folder (the admin library takes its folder from QZ_SERVER_DIR).
    void MakeServerIn(const fs::path& folder, const std::string& name) {
        setenv("QZ_SERVER_DIR", folder.c_str(), 1);
        auto result = qz::platform::CreateServer(name, 1999, "admin", "secret");
        unsetenv("QZ_SERVER_DIR");
        ASSERT_TRUE(result.ok) << result.message;
    }

    // Logs in to server through the client library with one query; the result code.
    static int32_t Reach(const std::string& server) {
        ApiControl control{};
        std::strncpy(control.user, "admin", sizeof control.user - 1);
        std::strncpy(control.password, "secret", sizeof control.password - 1);
        std::strncpy(control.server, server.c_str(), sizeof control.server - 1);
        ApiQueryResult rows{};
        ApiStatusList status{};
        int32_t code =
            ApiQuerySql(&control, "SELECT name FROM qzschema", 0, &rows, nullptr, &status);
        ApiFreeQueryResult(&rows);
        ApiFreeStatusList(&status, 0);
        return code;
    }

    qz::test::TempFolder folder_{"qzutl60-client"};
    fs::path root_;
};

TEST_F(ServerFolderTest, the_server_key_names_the_folder_and_the_environment_overrides_it) {
    fs::path registered = root_ / "registered";
    fs::path overriding = root_ / "overriding";
    MakeServerIn(registered, "north");
    MakeServerIn(overriding, "south");

    // No value yet: the default folder below HOME holds neither server.
    EXPECT_EQ(Reach("north"), API_MESSAGE_ERROR);

    ASSERT_EQ(regcreatekey(nullptr), 1);
    ASSERT_EQ(regwritestring(nullptr, "ServerFolder", registered.c_str()), 1);
    EXPECT_EQ(Reach("north"), API_MESSAGE_OK);
    EXPECT_EQ(Reach("south"), API_MESSAGE_ERROR);

    setenv("QZ_SERVER_DIR", overriding.c_str(), 1);
    EXPECT_EQ(Reach("south"), API_MESSAGE_OK);
    EXPECT_EQ(Reach("north"), API_MESSAGE_ERROR);
    unsetenv("QZ_SERVER_DIR");

    // An empty value counts as none.
    ASSERT_EQ(regwritestring(nullptr, "ServerFolder", ""), 1);
    EXPECT_EQ(Reach("north"), API_MESSAGE_ERROR);
    MakeServerIn(root_ / "home" / ".local" / "share" / "qz" / "servers", "west");
    EXPECT_EQ(Reach("west"), API_MESSAGE_OK);
}

TEST_F(ServerFolderTest, the_library_is_the_one_beside_the_client_library) {
    Reach("any");  // loads it
    const char* bin = std::getenv("QZ_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    void* handle = dlopen((std::string(bin) + "/qzutl60.dll").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr) << "qzutl60.dll from " << bin << " is not loaded";
    dlclose(handle);
}

}  // namespace
