#include "lib/shell/setup.h"

#include <memory>
#include <system_error>

#include "lib/crawler/job_state.h"
#include "lib/shell/error_text.h"
#include "lib/shell/local_db.h"
#include "lib/shell/schema_batch.h"
#include "lib/shell/startup_hooks.h"
#include "lib/storage/deletion.h"
#include "platform/base/strings.h"

namespace lk::shell {

Guarded<std::optional<std::string>>& local_db_path_state() {
    // The crawl engine's background work reads the same recorded path.
    return crawler::LOCAL_DB_PATH();
}

Status setup_app(AppHandle& app) {
    TRY(std::filesystem::path dir, app.app_data_dir());
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) return Error(lk::cat(error.message(), ": ", dir.string()));
    const std::string db_path = (dir / kDatabaseFileName).string();

    // Opening also sets the 5-second busy timeout. A failure from here on closes the
    // connection when `connection` goes out of scope, and nothing is registered.
    TRY(db::Connection connection, db::Connection::open(db_path));
    TRY_STATUS(connection.execute_batch(kSchemaBatch));
    TRY_STATUS(backfill_crawl_facets(connection));
    {
        auto path = LOCAL_DB_PATH.lock();
        if (!path.ok()) return setup_lock_error();
        **path = db_path;
    }
    // Restored crawl tasks find the database through LOCAL_DB_PATH, which is set by now.
    TRY_STATUS(restore_crawl_jobs(app, db_path));
    // Deleting a project's data also drops the crawl engine's in-memory entries for it.
    storage::set_project_state_remover(crawler::remove_project_state);
    app.manage_local_db(std::make_shared<LocalDb>(std::move(connection)));
    return ok_status();
}

std::string setup_failure_text(const Error& error) {
    return lk::cat("Failed to setup app: error encountered during setup hook: ", error.message());
}

void handle_window_event(WindowEvent event) {
    if (event == WindowEvent::CloseRequested) flush_live_crawl_rows();
}

}  // namespace lk::shell
