#include "lib/network/auth_profiles.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "fixtures/secrets/memory_store.h"

namespace lk::network {
namespace {

constexpr const char* kSchema =
    "CREATE TABLE auth_profiles(project_id TEXT NOT NULL,name TEXT NOT NULL,login_url TEXT NOT NULL DEFAULT '',"
    "keychain_account TEXT NOT NULL,updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,PRIMARY KEY(project_id,name));"
    "INSERT INTO auth_profiles VALUES('p','alpha','https://a.test/login','p:alpha','2026-01-02 10:00:00');"
    "INSERT INTO auth_profiles VALUES('p','Beta','','p:Beta','2026-01-02 10:00:00');"
    "INSERT INTO auth_profiles VALUES('p','newest','https://n.test/','p:newest','2026-03-01 08:00:00');"
    "INSERT INTO auth_profiles VALUES('q','alpha','','q:alpha','2026-01-01 00:00:00');";

class AuthProfilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = db::Connection::open(":memory:");
        ASSERT_TRUE(opened.ok()) << opened.message();
        db = std::make_unique<Guarded<db::Connection>>(std::in_place, std::move(opened).value());
        ASSERT_TRUE((*db->lock())->execute_batch(kSchema).ok());
        store.items["p:alpha"] = R"({"projectId":"p","name":"alpha","loginUrl":"https://a.test/login","loginFields":{},"cookies":""})";
        store.items["q:alpha"] = R"({"projectId":"q","name":"alpha","loginUrl":"","loginFields":{},"cookies":"sid=q"})";
    }
    std::string list(const std::string& project) {
        auto rows = list_auth_profiles(*db, project);
        return rows.ok() ? json::to_text(*rows) : rows.message();
    }
    int64_t rows() { return *(*db->lock())->query_i64("SELECT COUNT(*) FROM auth_profiles"); }
    std::string row_of(const std::string& project, const std::string& name) {
        auto found = (*db->lock())->query_text(
            "SELECT login_url||'|'||keychain_account FROM auth_profiles WHERE project_id=?1 AND name=?2", {project, name});
        return found.ok() ? *found : found.message();
    }
    std::string loaded(const std::string& project, const std::string& name) {
        auto profile = load_auth_profile(*db, store, project, name);
        return profile.ok() ? auth_profile_input_to_json(*profile) : profile.message();
    }

    std::unique_ptr<Guarded<db::Connection>> db;
    lk::testing::MemorySecretStore store;
};

TEST_F(AuthProfilesTest, AProfileThatFailsItsChecksReachesNeitherTheStoreNorTheTable) {
    struct Case {
        AuthProfileInput profile;
        std::string message;
    };
    for (const Case& c : std::vector<Case>{
             {{" \t", "main", "https://a.test/login", {}, "sid=1"}, "Project and profile name are required"},
             {{"p", "\u3000", "https://a.test/login", {}, ""}, "Project and profile name are required"},
             {{"p", "main", "  ", {{"user", "u"}, {"password", "pw"}}, " "}, "Add a login URL or a session cookie"},
             {{"p", "main", "/login", {}, ""}, "Login URL must be absolute"},
             {{"p", "main", "ftp://a.test/login", {}, ""}, "Login URL must use HTTP(S)"},
             {{"p", "main", "a.test:8080/login", {}, ""}, "Login URL must use HTTP(S)"},
         }) {
        EXPECT_EQ(save_auth_profile(*db, store, c.profile).message(), c.message) << c.profile.loginUrl;
    }
    EXPECT_EQ(rows(), 4);
    EXPECT_EQ(store.items.size(), 2u);
    EXPECT_EQ(auth_profile_account(" p ", "\tmain "), "p:main");
}

TEST_F(AuthProfilesTest, ASavedProfileIsKeptAsReceivedAndIndexedUnderItsTrimmedName) {
    const AuthProfileInput profile{" p ", " main ", "  HTTPS://A.test/login  ", {{"user", "u"}, {"password", "pw 1"}}, " sid=1 "};
    ASSERT_TRUE(save_auth_profile(*db, store, profile).ok());
    // The secret is the profile exactly as sent; the row holds no part of it but the address.
    EXPECT_EQ(store.items.at("p:main"), auth_profile_input_to_json(profile));
    EXPECT_EQ(row_of("p", "main"), "HTTPS://A.test/login|p:main");
    EXPECT_EQ(loaded("p", "main"), auth_profile_input_to_json(profile));
    EXPECT_EQ(rows(), 5);

    // Saving again under the same name replaces both, keeping one row.
    const AuthProfileInput cookies_only{"p", "main", "", {}, "sid=2"};
    ASSERT_TRUE(save_auth_profile(*db, store, cookies_only).ok());
    EXPECT_EQ(loaded("p", "main"), auth_profile_input_to_json(cookies_only));
    EXPECT_EQ(row_of("p", "main"), "|p:main");
    EXPECT_EQ(rows(), 5);
    EXPECT_EQ(list("p").find(R"({"name":"main","loginUrl":"","updatedAt":")"), 1u) << list("p");
}

TEST_F(AuthProfilesTest, WithoutASecretServiceNothingIsRecordedAndTheKeyringIsNamed) {
    store.unavailable = true;
    const std::string keyring(kKeyringUnavailableText);
    EXPECT_EQ(save_auth_profile(*db, store, {"p", "main", "", {}, "sid=1"}).message(), keyring);
    EXPECT_EQ(loaded("p", "alpha"), keyring);
    // The row stays with its secret, to be deleted once the keyring answers again.
    EXPECT_EQ(delete_auth_profile(*db, store, "p", "alpha").message(), keyring);
    EXPECT_EQ(rows(), 4);
    EXPECT_EQ(loaded("p", "gamma"), std::string(kAuthProfileNotFoundText));
}

TEST_F(AuthProfilesTest, ARowWhoseSecretIsGoneOrNotAProfileAsksToSaveAgain) {
    const std::string missing(kKeyringSecretMissingText);
    EXPECT_EQ(loaded("p", "Beta"), missing);
    for (const char* secret : {"not json", R"({"projectId":"p"})", "[]"}) {
        store.items["p:Beta"] = secret;
        EXPECT_EQ(loaded("p", "Beta"), missing) << secret;
    }
}

TEST_F(AuthProfilesTest, ProfilesAreListedNewestFirstThenByNameInByteOrder) {
    EXPECT_EQ(list("p"),
              R"([{"name":"newest","loginUrl":"https://n.test/","updatedAt":"2026-03-01 08:00:00"},)"
              R"({"name":"Beta","loginUrl":"","updatedAt":"2026-01-02 10:00:00"},)"
              R"({"name":"alpha","loginUrl":"https://a.test/login","updatedAt":"2026-01-02 10:00:00"}])");
    EXPECT_EQ(list("nobody"), "[]");
}

TEST_F(AuthProfilesTest, LoadingAndDeletingMatchNamesExactly) {
    const std::string missing(kAuthProfileNotFoundText);
    EXPECT_EQ(loaded("p", "alpha "), missing);
    EXPECT_EQ(loaded("p", "gamma"), missing);
    EXPECT_EQ(loaded("p", "alpha"), store.items.at("p:alpha"));
    EXPECT_EQ(rows(), 4);
    EXPECT_EQ(delete_auth_profile(*db, store, "p", "alpha ").message(), missing);
    EXPECT_TRUE(delete_auth_profile(*db, store, "p", "alpha").ok());
    EXPECT_EQ(delete_auth_profile(*db, store, "p", "alpha").message(), missing);
    EXPECT_EQ(rows(), 3);
    EXPECT_EQ(store.items.count("p:alpha"), 0u);
    EXPECT_EQ(loaded("q", "alpha"), store.items.at("q:alpha"));
}

TEST_F(AuthProfilesTest, APoisonedConnectionIsAnswered) {
    try {
        auto held = db->lock();
        throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    const std::string poisoned = "poisoned lock: another task failed inside";
    EXPECT_EQ(loaded("p", "alpha"), poisoned);
    EXPECT_EQ(list("p"), poisoned);
    EXPECT_EQ(delete_auth_profile(*db, store, "p", "alpha").message(), poisoned);
    EXPECT_EQ(save_auth_profile(*db, store, {"p", "main", "", {}, "sid=1"}).message(), poisoned);
}

}  // namespace
}  // namespace lk::network
