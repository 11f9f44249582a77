/*
 * Sets up and clears away what the tool tests share: a database behind a lock, a temporary folder
 * and changed environment variables. A failed set-up throws, since a constructor has no result to
 * return, while failed SQL is reported as a GoogleTest failure.
 */
#include "tools_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <random>
#include <sstream>

#include "lib/shell/schema_batch.h"

namespace lk::tools::testing {

ToolsDb::ToolsDb() : db(std::in_place, open_schema_db()) {}

db::Connection ToolsDb::open_schema_db() {
    auto opened = db::Connection::open(":memory:");
    if (!opened.ok()) throw std::runtime_error(opened.message());
    auto schema = opened->execute_batch(shell::kSchemaBatch);
    if (!schema.ok()) throw std::runtime_error(schema.message());
    return std::move(opened).value();
}

int64_t ToolsDb::count(const std::string& sql) {
    auto held = db.lock();
    auto value = held.value()->query_i64(sql);
    EXPECT_TRUE(value.ok()) << value.message();
    // ASSERT macros need a void function, so a failed query is recorded and answered with -1,
    // which no row count can equal.
    return value.ok() ? *value : -1;
}

void ToolsDb::exec(const std::string& sql) {
    auto held = db.lock();
    auto done = held.value()->execute_batch(sql);
    ASSERT_TRUE(done.ok()) << done.message();
}

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lk-tools-XXXXXX").string();
    // mkdtemp writes the final name over the X's in the buffer, so path_ is set afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // The old value is copied before the change, because setenv may invalidate the pointer that
    // getenv returned.
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
        ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    if (old_) {
        ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace lk::tools::testing
