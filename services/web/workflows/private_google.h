#pragma once
// An account's Google rows (its OAuth client record and its connection with the sealed tokens)
// copied into a private in-memory database, so a workflow run can make its Google calls with
// the service's own connections free: the calls read the tokens from the copy, and a token they
// refresh or a grant Google refuses is written to the copy. Afterwards write_back() puts those
// changes into the service's database in a transaction of its own, unless the account has
// connected again or changed its client meanwhile.
//
// The copy keeps the rows exactly as stored (still sealed under the service's provider key), so
// the usual Google calls (google_account.h) work on it unchanged.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/result.h"
#include "services/web/store.h"

namespace lk::web::workflows {

class PrivateGoogle {
public:
    // Reads the account's rows from `db` (any connection, held only for these reads).
    static Result<PrivateGoogle> copy(Store& db, int64_t user);

    // The private copy, for a routes::Context of the account.
    Store& store() { return *store_; }

    // Writes what the calls changed into `db` (the writer, inside the caller's transaction).
    Status write_back(Store& db) const;

private:
    struct Connection {
        std::string refresh_sealed, access_sealed, failing;
        int64_t expires_at = 0, updated_at = 0;
        bool operator==(const Connection&) const = default;
    };
    struct ProviderState {
        std::string state, last_error;
        int64_t state_at = 0, updated_at = 0;
        bool operator==(const ProviderState&) const = default;
    };
    static Result<std::optional<Connection>> read_connection(Store& db, int64_t user);
    static Result<std::optional<ProviderState>> read_state(Store& db, int64_t user);

    int64_t user_ = 0;
    std::unique_ptr<Store> store_;
    std::optional<Connection> connection_;
    std::optional<ProviderState> state_;
};

}  // namespace lk::web::workflows
