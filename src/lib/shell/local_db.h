#pragma once
// The shared database state of the application.
//
// LocalDb: the one long-lived connection, behind a mutex that an exception poisons for good.
// setup_app creates it and registers it on the AppHandle; commands get it as `db` and lock it
// for as long as they use the database.
//
// LOCAL_DB_PATH: the path of the database file, set once by setup_app before crawl jobs are
// restored. Background work that has no access to LocalDb copies it under its lock and opens
// connections of its own.

#include <optional>
#include <string>
#include <utility>

#include "platform/base/guarded.h"
#include "platform/db/connection.h"

namespace lk::shell {

class LocalDb {
public:
    explicit LocalDb(db::Connection opened) : connection(std::in_place, std::move(opened)) {}
    Guarded<db::Connection> connection;
};

// Created on first use and never destroyed.
Guarded<std::optional<std::string>>& local_db_path_state();
inline Guarded<std::optional<std::string>>& LOCAL_DB_PATH = local_db_path_state();

}  // namespace lk::shell
