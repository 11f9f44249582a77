#pragma once
// Shared helpers of the site-tool tests: an in-memory database with the start-up tables, a
// fresh temporary folder, and environment variables set for one test.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/base/guarded.h"
#include "platform/db/connection.h"

namespace lk::tools::testing {

// A fresh database holding every start-up table (the application's own schema batch).
class ToolsDb {
public:
    ToolsDb();
    Guarded<db::Connection> db;

private:
    static db::Connection open_schema_db();

public:
    int64_t count(const std::string& sql);
    void exec(const std::string& sql);
};

class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Sets (or, with nullopt, removes) a variable and puts the old value back at the end.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();

private:
    std::string name_;
    std::optional<std::string> old_;
};

std::string read_file(const std::filesystem::path& path);

}  // namespace lk::tools::testing
