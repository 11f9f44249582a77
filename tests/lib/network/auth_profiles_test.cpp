#include "lib/network/auth_profiles.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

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
    }
    std::string list(const std::string& project) {
        auto rows = list_auth_profiles(*db, project);
        return rows.ok() ? json::to_text(*rows) : rows.message();
    }
    int64_t rows() { return *(*db->lock())->query_i64("SELECT COUNT(*) FROM auth_profiles"); }

    std::unique_ptr<Guarded<db::Connection>> db;
};

TEST_F(AuthProfilesTest, SavingChecksTheProfileAndThenNeedsASecretStore) {
    const std::string store(kSecureStoreText);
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
             {{"p", "main", "  HTTPS://A.test/login  ", {{"user", "u"}}, ""}, store},
             {{"p", "main", "", {}, "sid=1"}, store},
         }) {
        EXPECT_EQ(save_auth_profile(c.profile).message(), c.message) << c.profile.loginUrl;
    }
    EXPECT_EQ(rows(), 4);
    EXPECT_EQ(auth_profile_account(" p ", "\tmain "), "p:main");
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
    EXPECT_EQ(load_auth_profile(*db, "p", "alpha ").message(), missing);
    EXPECT_EQ(load_auth_profile(*db, "p", "gamma").message(), missing);
    EXPECT_EQ(load_auth_profile(*db, "p", "alpha").message(), std::string(kSecureStoreText));
    EXPECT_EQ(rows(), 4);
    EXPECT_EQ(delete_auth_profile(*db, "p", "alpha ").message(), missing);
    EXPECT_TRUE(delete_auth_profile(*db, "p", "alpha").ok());
    EXPECT_EQ(delete_auth_profile(*db, "p", "alpha").message(), missing);
    EXPECT_EQ(rows(), 3);
    EXPECT_EQ(load_auth_profile(*db, "q", "alpha").message(), std::string(kSecureStoreText));
}

TEST_F(AuthProfilesTest, APoisonedConnectionIsAnswered) {
    try {
        auto held = db->lock();
        throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    const std::string poisoned = "poisoned lock: another task failed inside";
    EXPECT_EQ(load_auth_profile(*db, "p", "alpha").message(), poisoned);
    EXPECT_EQ(list("p"), poisoned);
    EXPECT_EQ(delete_auth_profile(*db, "p", "alpha").message(), poisoned);
    EXPECT_EQ(save_auth_profile({"p", "main", "", {}, "sid=1"}).message(), std::string(kSecureStoreText));
}

}  // namespace
}  // namespace lk::network
