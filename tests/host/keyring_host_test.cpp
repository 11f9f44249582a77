// Authentication profiles through the headless host, with GNOME Keyring on the private session
// bus that with-secret-service starts: a profile saved securely survives a restart of the
// application, its secrets never reach the database file, and where no Secret Service answers
// the user is told which keyring to start.

#include <httplib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "launched_host.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/secrets/secret_store.h"

namespace {

using namespace lk;

constexpr const char* kProfile =
    R"({"projectId":"p","name":"Staging login","loginUrl":"https://staging.test/login",)"
    R"("loginFields":{"password":"hunter2-S3cret","user":"ana.k@acme.test"},"cookies":"sid=cookie-Q7Z"})";

struct Host {
    explicit Host(const larkspan_host_test::DataDir& dir) : launched(dir) {}
    std::string invoke(const std::string& name, const std::string& body) {
        httplib::Client client("127.0.0.1", launched.port());
        client.set_read_timeout(60, 0);
        httplib::Headers headers{{"Authorization", "Bearer " + launched.token()}};
        auto response = client.Post(("/invoke/" + name).c_str(), headers, body, "application/json");
        return response ? response->body : "<no answer>";
    }
    larkspan_host_test::LaunchedHost launched;
};

// Every file of the database (the main file and any write-ahead log beside it), as bytes.
std::string database_bytes(const larkspan_host_test::DataDir& dir) {
    std::string bytes;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        std::ifstream file(dir.database().string() + suffix, std::ios::binary);
        bytes.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    return bytes;
}

TEST(KeyringHost, AProfileSavedSecurelySurvivesARestartAndStaysOutOfTheDatabase) {
    larkspan_host_test::DataDir dir("larkspan-keyring-host-", "<!doctype html>");
    {
        Host host(dir);
        ASSERT_GT(host.launched.port(), 0) << "the host did not start";
        EXPECT_EQ(host.invoke("save_auth_profile", std::string(R"({"profile":)") + kProfile + "}"),
                  R"({"ok":true,"value":null})");
    }
    const std::string stored = database_bytes(dir);
    ASSERT_NE(stored.find("Staging login"), std::string::npos) << "the index row was not written";
    for (const char* secret : {"hunter2-S3cret", "cookie-Q7Z", "ana.k@acme.test"}) {
        EXPECT_EQ(stored.find(secret), std::string::npos) << secret << " reached the database";
    }

    Host restarted(dir);
    ASSERT_GT(restarted.launched.port(), 0) << "the host did not start again";
    EXPECT_EQ(restarted.invoke("load_auth_profile", R"({"projectId":"p","name":"Staging login"})"),
              std::string(R"({"ok":true,"value":)") + kProfile + "}");
    const std::string listed = restarted.invoke("list_auth_profiles", R"({"projectId":"p"})");
    EXPECT_EQ(listed.rfind(R"({"ok":true,"value":[{"name":"Staging login","loginUrl":"https://staging.test/login",)", 0),
              0u)
        << listed;

    // Deleting the profile takes its item out of the keyring as well.
    auto keyring = secrets::make_secret_service_store("com.velmora.larkspan.AuthProfile");
    ASSERT_TRUE(keyring->lookup("p:Staging login").ok());
    EXPECT_TRUE(keyring->lookup("p:Staging login")->has_value());
    EXPECT_EQ(restarted.invoke("delete_auth_profile", R"({"projectId":"p","name":"Staging login"})"),
              R"({"ok":true,"value":null})");
    EXPECT_FALSE(keyring->lookup("p:Staging login")->has_value());
    EXPECT_EQ(restarted.invoke("load_auth_profile", R"({"projectId":"p","name":"Staging login"})"),
              R"({"ok":false,"message":"Authentication profile was not found"})");
}

TEST(KeyringHost, WithoutASecretServiceSavingNamesTheDesktopKeyring) {
    larkspan_host_test::DataDir dir("larkspan-keyring-host-", "<!doctype html>");
    // Only the host's process sees a bus address that leads nowhere.
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string saved = bus ? bus : "";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/larkspan-bus", 1);
    Host host(dir);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
    ASSERT_GT(host.launched.port(), 0) << "the host did not start";
    EXPECT_EQ(host.invoke("save_auth_profile", std::string(R"({"profile":)") + kProfile + "}"),
              R"({"ok":false,"message":"Secure authentication profiles need the desktop keyring, and no Secret )"
              R"(Service is running: start GNOME Keyring or KWallet, then try again"})");
    EXPECT_EQ(host.invoke("list_auth_profiles", R"({"projectId":"p"})"), R"({"ok":true,"value":[]})");
}

}  // namespace
