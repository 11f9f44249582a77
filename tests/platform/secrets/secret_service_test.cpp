// The Secret Service store against GNOME Keyring on the private bus that with-secret-service
// starts for each case.
#include <gtest/gtest.h>

#include "platform/secrets/secret_store.h"

namespace lk::secrets {
namespace {

// Items are found only under the schema they were stored with.
constexpr const char* kSchema = "com.velmora.larkspan.Test";

// Folds the three outcomes into one string, so a failed lookup shows its message and cannot pass
// for a missing item.
std::string looked_up(SecretStore& store, std::string_view account) {
    auto found = store.lookup(account);
    if (!found.ok()) return "error: " + found.message();
    return found->value_or("<none>");
}

TEST(SecretServiceStore, StoresReplacesAndRemovesOneItemPerAccount) {
    auto store = make_secret_service_store(kSchema);
    // Mixes quotes, a backslash and non-ASCII text, all of which must come back unchanged.
    const std::string secret = R"({"cookies":"sid=1; théâtre=✓","password":"p\"w"})";
    ASSERT_TRUE(store->store("p:main", "Login p:main", secret).ok());
    ASSERT_TRUE(store->store("p:other", "Login p:other", "second").ok());
    EXPECT_EQ(looked_up(*store, "p:main"), secret);
    // Accounts match exactly, never by prefix.
    EXPECT_EQ(looked_up(*store, "p:mai"), "<none>");
    // The trailing space makes this a different account.
    EXPECT_EQ(looked_up(*store, "p:main "), "<none>");

    ASSERT_TRUE(store->store("p:main", "Login p:main", "replaced").ok());
    EXPECT_EQ(looked_up(*store, "p:main"), "replaced");

    ASSERT_TRUE(store->remove("p:main").ok());
    EXPECT_EQ(looked_up(*store, "p:main"), "<none>");
    // Removing an account that is already gone counts as success.
    EXPECT_TRUE(store->remove("p:main").ok());
    EXPECT_EQ(looked_up(*store, "p:other"), "second");
}

// Each call builds a new store object, so a successful lookup shows that the item lives in the
// service, not in the object.
TEST(SecretServiceStore, ItemsBelongToTheirSchemaAndOutliveTheStoreObject) {
    ASSERT_TRUE(make_secret_service_store(kSchema)->store("p:main", "Login", "kept").ok());
    EXPECT_EQ(looked_up(*make_secret_service_store(kSchema), "p:main"), "kept");
    auto other = make_secret_service_store("com.velmora.larkspan.OtherTest");
    EXPECT_EQ(looked_up(*other, "p:main"), "<none>");
    // Succeeds without touching the item of the same account under the first schema.
    EXPECT_TRUE(other->remove("p:main").ok());
    EXPECT_EQ(looked_up(*make_secret_service_store(kSchema), "p:main"), "kept");
}

TEST(SecretServiceStore, ASecretWithANulIsRefusedRatherThanCut) {
    auto store = make_secret_service_store(kSchema);
    // The explicit length keeps the NUL and the b after it, which a plain literal would lose.
    EXPECT_FALSE(store->store("p:nul", "Login", std::string("a\0b", 3)).ok());
    // The refused call must leave nothing behind, not even the part before the NUL.
    EXPECT_EQ(looked_up(*store, "p:nul"), "<none>");
}

}  // namespace
}  // namespace lk::secrets
