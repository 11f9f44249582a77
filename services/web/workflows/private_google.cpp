/*
 * Moves one account's Google rows through three states: the stored rows, a working copy, and a
 * snapshot of that copy. copy() reads both rows, rebuilds their tables in memory and then takes
 * the snapshot through read_connection() and read_state(). write_back() reads the copy again with
 * the same two methods and touches the service's database only where a row differs from its
 * snapshot. Each update also names the snapshot's values in its WHERE clause, so a row that was
 * changed in the meantime is left alone.
 */
#include "services/web/workflows/private_google.h"

#include "platform/base/strings.h"
#include "services/web/providers/google_account.h"
#include "services/web/providers/settings.h"

namespace lk::web::workflows {
namespace {

// Rows of both tables as stored, for the copy.
struct ConnectionRow {
    std::string refresh_sealed, access_sealed, failing;
    // gsc and ga4 travel into the copy only. Connection has no such fields, so write_back()
    // neither compares nor writes them.
    int64_t expires_at = 0, gsc = 0, ga4 = 0, updated_at = 0;
};
struct ProviderRow {
    std::string settings;
    // nullopt means the column was NULL, which the copy must keep apart from an empty blob.
    std::optional<std::string> sealed;
    std::string state, last_error;
    int64_t state_at = 0, updated_at = 0;
};

// Turns a row list into "the row, or none" while a failed query stays an error, so a storage fault
// is not taken for an account without Google. Rows after the first are ignored.
template <class T>
Result<std::optional<T>> first_or_none(Result<std::vector<T>> rows) {
    if (!rows.ok()) return std::move(rows).error();
    if (rows->empty()) return std::optional<T>();
    return std::optional<T>(std::move(rows->front()));
}

}  // namespace

// Reads the fields that write_back() compares and writes. The column numbers follow the SELECT
// order, so both must change together.
Result<std::optional<PrivateGoogle::Connection>> PrivateGoogle::read_connection(Store& db, int64_t user) {
    return first_or_none(db.query_rows(
        "SELECT refresh_sealed, access_sealed, failing, access_expires_at, updated_at FROM google_connections "
        "WHERE user_id = ?1",
        {user}, [](db::Statement& s) -> Result<Connection> {
            Connection c;
            TRY(c.refresh_sealed, s.column_text(0));
            TRY(c.access_sealed, s.column_text(1));
            TRY(c.failing, s.column_text(2));
            TRY(c.expires_at, s.column_i64(3));
            TRY(c.updated_at, s.column_i64(4));
            return c;
        }));
}

// Leaves out the settings and the sealed secrets: write_back() carries only the outcome of the
// calls, with updated_at as its guard.
Result<std::optional<PrivateGoogle::ProviderState>> PrivateGoogle::read_state(Store& db, int64_t user) {
    return first_or_none(db.query_rows(
        "SELECT state, last_error, state_at, updated_at FROM provider_settings WHERE user_id = ?1 AND provider = ?2",
        {user, providers::kGoogle}, [](db::Statement& s) -> Result<ProviderState> {
            ProviderState p;
            TRY(p.state, s.column_text(0));
            TRY(p.last_error, s.column_text(1));
            TRY(p.state_at, s.column_i64(2));
            TRY(p.updated_at, s.column_i64(3));
            return p;
        }));
}

// Either row may be missing; the copy then lacks it too, and its snapshot stays empty.
Result<PrivateGoogle> PrivateGoogle::copy(Store& db, int64_t user) {
    TRY(auto connection, first_or_none(db.query_rows(
                             "SELECT refresh_sealed, access_sealed, failing, access_expires_at, gsc, ga4, updated_at "
                             "FROM google_connections WHERE user_id = ?1",
                             {user}, [](db::Statement& s) -> Result<ConnectionRow> {
                                 ConnectionRow r;
                                 TRY(r.refresh_sealed, s.column_text(0));
                                 TRY(r.access_sealed, s.column_text(1));
                                 TRY(r.failing, s.column_text(2));
                                 TRY(r.expires_at, s.column_i64(3));
                                 TRY(r.gsc, s.column_i64(4));
                                 TRY(r.ga4, s.column_i64(5));
                                 TRY(r.updated_at, s.column_i64(6));
                                 return r;
                             })));
    TRY(auto provider, first_or_none(db.query_rows(
                           "SELECT settings, sealed_secrets, state, last_error, state_at, updated_at FROM provider_settings "
                           "WHERE user_id = ?1 AND provider = ?2",
                           {user, providers::kGoogle}, [](db::Statement& s) -> Result<ProviderRow> {
                               ProviderRow r;
                               TRY(r.settings, s.column_text(0));
                               if (!s.column_is_null(1)) {
                                   TRY(std::string blob, s.column_blob(1));
                                   r.sealed = std::move(blob);
                               }
                               TRY(r.state, s.column_text(2));
                               TRY(r.last_error, s.column_text(3));
                               TRY(r.state_at, s.column_i64(4));
                               TRY(r.updated_at, s.column_i64(5));
                               return r;
                           })));

    PrivateGoogle out;
    out.user_ = user;
    // An in-memory SQLite database lives only as long as its connection, so the result owns it.
    // The unique_ptr keeps the Store at one address when the PrivateGoogle is moved out.
    TRY(auto memory, db::Connection::open(":memory:"));
    out.store_ = std::make_unique<Store>(std::move(memory));
    Store& copy = *out.store_;
    // The users table comes first, and the account's row goes in before the rows that carry its
    // id, so a reference to users finds both its table and its row.
    TRY_STATUS(copy.execute_batch(cat("CREATE TABLE users (id INTEGER PRIMARY KEY);", providers::schema(),
                                      providers::google::schema())));
    TRY_STATUS(copy.execute("INSERT INTO users(id) VALUES (?1)", {user}));
    if (connection) {
        TRY_STATUS(copy.execute(
            "INSERT INTO google_connections(user_id, refresh_sealed, access_sealed, access_expires_at, gsc, ga4, failing, "
            "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
            {user, connection->refresh_sealed, connection->access_sealed, connection->expires_at, connection->gsc,
             connection->ga4, connection->failing, connection->updated_at}));
    }
    if (provider) {
        TRY_STATUS(copy.execute(
            "INSERT INTO provider_settings(user_id, provider, settings, sealed_secrets, state, last_error, state_at, "
            "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
            {user, providers::kGoogle, provider->settings,
             provider->sealed ? db::Param(db::Blob{*provider->sealed}) : db::Param(nullptr), provider->state,
             provider->last_error, provider->state_at, provider->updated_at}));
    }
    // The snapshot is read from the copy after the inserts, by the same methods write_back() uses,
    // so a later difference can only come from a write to the copy.
    TRY(out.connection_, read_connection(copy, user));
    TRY(out.state_, read_state(copy, user));
    return out;
}

Status PrivateGoogle::write_back(Store& db) const {
    TRY(auto connection, read_connection(*store_, user_));
    // Nothing is written when the row was absent at copy time or is gone from the copy. Example: a
    // snapshot with updated_at 100 and a copy at 160 gives an update that sets 160 where the row
    // still has 100; if the service's row is at 130 by then, no row matches and the change is
    // dropped without an error.
    if (connection_ && connection && !(*connection == *connection_)) {
        // Only onto the grant the calls used: a new consent or a disconnection meanwhile wins.
        TRY_STATUS(db.execute(
            "UPDATE google_connections SET access_sealed = ?2, access_expires_at = ?3, refresh_sealed = ?4, failing = ?5, "
            "updated_at = ?6 WHERE user_id = ?1 AND refresh_sealed = ?7 AND updated_at = ?8",
            {user_, connection->access_sealed, connection->expires_at, connection->refresh_sealed, connection->failing,
             connection->updated_at, connection_->refresh_sealed, connection_->updated_at}));
    }
    TRY(auto state, read_state(*store_, user_));
    // The comparison covers updated_at too, but the update uses the snapshot's value only as its
    // condition and does not write that column.
    if (state_ && state && !(*state == *state_)) {
        // Only onto the client settings the calls used: saving them again resets their state.
        TRY_STATUS(db.execute(
            "UPDATE provider_settings SET state = ?3, last_error = ?4, state_at = ?5 "
            "WHERE user_id = ?1 AND provider = ?2 AND updated_at = ?6",
            {user_, providers::kGoogle, state->state, state->last_error, state->state_at, state_->updated_at}));
    }
    return {};
}

}  // namespace lk::web::workflows
