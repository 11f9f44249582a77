/*
 * Fixes the rules for saving, listing and deleting extraction schemas. A save checks its input and
 * answers with the schema's id or an error message, and the tests read the stored result back
 * through the list call. Project and name together identify a schema, so tests that expect several
 * entries must use different names.
 */
#include "lib/storage/extraction_schemas.h"

#include <gtest/gtest.h>

#include "storage_b_support.h"

namespace lk::storage {
namespace {

using test::StorageDb;

std::string repeat(const std::string& unit, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += unit;
    return out;
}

// A failed listing is recorded and becomes an empty list, so the caller goes on to fail its size
// check instead of reading a missing value.
std::vector<ExtractionSchema> stored_schemas(StorageDb& db, const std::string& project) {
    auto listed = list_extraction_schemas(db.shared(), project);
    EXPECT_TRUE(listed.ok()) << listed.message();
    return listed.value_or(std::vector<ExtractionSchema>{});
}

TEST(ExtractionSchemas, SizeLimitsInBytesOfTheTrimmedText) {
    StorageDb db;
    constexpr const char* kTooBig = "Extraction schema exceeds the allowed size";
    struct Case {
        std::string name, expression;
        bool accepted;
    };
    // The limits are 120 bytes for the name and 20000 for the expression. The two-byte character
    // shows that bytes count: 60 of them make 120 and pass, 61 make 122 and fail. The name padded
    // to 123 bytes passes because it trims to 120. Accepted names all differ, which gives the five
    // schemas expected below.
    const std::vector<Case> cases = {
        {repeat("n", 120), "h1", true},
        {repeat("n", 121), "h1", false},
        {repeat("\xC3\xA9", 60), "h1", true},
        {repeat("\xC3\xA9", 61), "h1", false},
        {"  " + repeat("m", 120) + "\n", "h1", true},
        {"expr", repeat("x", 20000), true},
        {"expr2", repeat("x", 20001), false},
        {"expr3", " " + repeat("x", 20000) + " ", true},
    };
    for (const Case& c : cases) {
        auto saved = save_extraction_schema(db.shared(), "p", c.name, "css", c.expression);
        if (c.accepted) {
            EXPECT_TRUE(saved.ok()) << c.name.size() << " " << saved.message();
        } else {
            EXPECT_EQ(saved.message(), kTooBig) << c.name.size();
        }
    }
    auto schemas = stored_schemas(db, "p");
    ASSERT_EQ(schemas.size(), 5u);
    bool found_trimmed = false;
    for (const ExtractionSchema& s : schemas) {
        if (s.name == repeat("m", 120)) found_trimmed = true;
        EXPECT_EQ(s.expression.find(' '), std::string::npos);
    }
    EXPECT_TRUE(found_trimmed);
}

// Inputs that break two rules reveal the order: a blank expression is reported before a bad mode,
// and a bad mode before an oversized expression. The mode is matched exactly, so neither "Regex"
// nor " css" is accepted.
TEST(ExtractionSchemas, ChecksInTheirOrder) {
    StorageDb db;
    const std::string big = repeat("x", 20001);
    EXPECT_EQ(save_extraction_schema(db.shared(), "p", "n", "Regex", " ").message(),
              "Project, schema name and expression are required");
    EXPECT_EQ(save_extraction_schema(db.shared(), " ", "n", "css", "h1").message(),
              "Project, schema name and expression are required");
    EXPECT_EQ(save_extraction_schema(db.shared(), "p", "n", "Regex", big).message(),
              "Unsupported extraction mode");
    EXPECT_EQ(save_extraction_schema(db.shared(), "p", "n", " css", "h1").message(),
              "Unsupported extraction mode");
    for (const char* mode : {"css", "xpath", "regex", "javascript"}) {
        EXPECT_TRUE(save_extraction_schema(db.shared(), "p", mode, mode, "expr").ok()) << mode;
    }
}

TEST(ExtractionSchemas, SavingANameAgainReplacesModeAndExpression) {
    StorageDb db;
    auto first = save_extraction_schema(db.shared(), "p", "Price", "css", ".price");
    ASSERT_TRUE(first.ok());
    // Backdating makes the new timestamp visible at once; two saves within the same second could
    // otherwise look alike.
    db.exec("UPDATE extraction_schemas SET updated_at='2020-01-01 00:00:00'");
    auto again = save_extraction_schema(db.shared(), "p", " Price ", "xpath", " //span ");
    ASSERT_TRUE(again.ok());
    // The padded name trims to the stored one, so the existing row is updated and keeps its id.
    EXPECT_EQ(*again, *first);
    auto schemas = stored_schemas(db, "p");
    ASSERT_EQ(schemas.size(), 1u);
    EXPECT_EQ(schemas[0].mode, "xpath");
    EXPECT_EQ(schemas[0].expression, "//span");
    EXPECT_NE(schemas[0].updatedAt, "2020-01-01 00:00:00");
    EXPECT_EQ(json::to_text(schemas[0]),
              lk::cat(R"({"id":)", *first, R"(,"projectId":"p","name":"Price","mode":"xpath","expression":"//span","updatedAt":")",
                      schemas[0].updatedAt, "\"}"));
}

// Plain byte order would put "Beta" before "alpha", since capitals sort first.
TEST(ExtractionSchemas, ListsByNameWithoutLetterCaseAndDeletesPerProject) {
    StorageDb db;
    for (const char* name : {"gamma", "Beta", "alpha"}) {
        ASSERT_TRUE(save_extraction_schema(db.shared(), "p", name, "css", "h1").ok());
    }
    auto schemas = stored_schemas(db, "p");
    ASSERT_EQ(schemas.size(), 3u);
    EXPECT_EQ(schemas[0].name, "alpha");
    EXPECT_EQ(schemas[1].name, "Beta");
    EXPECT_EQ(schemas[2].name, "gamma");

    // An id paired with the wrong project deletes nothing, yet still reports success.
    ASSERT_TRUE(delete_extraction_schema(db.shared(), schemas[0].id, "other").ok());
    EXPECT_EQ(stored_schemas(db, "p").size(), 3u);
    ASSERT_TRUE(delete_extraction_schema(db.shared(), schemas[0].id, "p").ok());
    EXPECT_EQ(stored_schemas(db, "p").size(), 2u);
}

}  // namespace
}  // namespace lk::storage
