#include <libsecret/secret.h>

#include <utility>

#include "platform/secrets/secret_store.h"

namespace lk::secrets {
namespace {

constexpr const char* kAccountAttribute = "account";

// The service is missing, as opposed to a service that answered with a failure: no bus to
// connect to, or nobody owning (or able to be started for) the service's name on it.
bool names_a_missing_service(const GError* error) {
    if (error->domain == G_IO_ERROR) {
        return error->code == G_IO_ERROR_NOT_FOUND || error->code == G_IO_ERROR_CONNECTION_REFUSED ||
               error->code == G_IO_ERROR_CLOSED;
    }
    if (error->domain == G_SPAWN_ERROR) return true;
    if (error->domain != G_DBUS_ERROR) return false;
    switch (error->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_DISCONNECTED:
            return true;
        default:
            return false;
    }
}

// Takes ownership of `error` (may be null, for a call that failed without saying why).
Error failure(GError* error, std::string_view what) {
    if (error == nullptr) return Error(std::string(what));
    const bool missing = names_a_missing_service(error);
    std::string message = missing ? std::string(kNoSecretServiceText) : std::string(what) + ": " + error->message;
    g_error_free(error);
    return Error(std::move(message));
}

// Connecting first tells "no bus at all" apart from an answer of the service; the connection
// is GIO's shared one and stays for the process.
Status reach_session_bus() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        if (error != nullptr) g_error_free(error);
        return Error(std::string(kNoSecretServiceText));
    }
    g_object_unref(bus);
    return ok_status();
}

class SecretServiceStore : public SecretStore {
public:
    explicit SecretServiceStore(std::string schema_name) : schema_name_(std::move(schema_name)) {
        schema_ = secret_schema_new(schema_name_.c_str(), SECRET_SCHEMA_NONE, kAccountAttribute,
                                    SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
    }
    ~SecretServiceStore() override { secret_schema_unref(schema_); }
    SecretServiceStore(const SecretServiceStore&) = delete;
    SecretServiceStore& operator=(const SecretServiceStore&) = delete;

    Status store(std::string_view account, std::string_view label, std::string_view secret) override {
        // The service takes the secret as a C string: an inner NUL would cut it short silently.
        if (secret.find('\0') != std::string_view::npos) return Error("A secret cannot hold a NUL character");
        TRY_STATUS(reach_session_bus());
        const std::string account_text(account), label_text(label), secret_text(secret);
        GError* error = nullptr;
        const gboolean stored =
            secret_password_store_sync(schema_, SECRET_COLLECTION_DEFAULT, label_text.c_str(), secret_text.c_str(),
                                       nullptr, &error, kAccountAttribute, account_text.c_str(), nullptr);
        // A dismissed unlock prompt fails without an error.
        if (!stored) return failure(error, "The keyring did not store the secret");
        return ok_status();
    }

    Result<std::optional<std::string>> lookup(std::string_view account) override {
        TRY_STATUS(reach_session_bus());
        const std::string account_text(account);
        GError* error = nullptr;
        gchar* found =
            secret_password_lookup_sync(schema_, nullptr, &error, kAccountAttribute, account_text.c_str(), nullptr);
        if (error != nullptr) {
            if (found != nullptr) secret_password_free(found);
            return failure(error, "The keyring could not be read");
        }
        if (found == nullptr) return std::optional<std::string>();
        std::string secret(found);
        secret_password_free(found);
        return std::optional<std::string>(std::move(secret));
    }

    Status remove(std::string_view account) override {
        TRY_STATUS(reach_session_bus());
        const std::string account_text(account);
        GError* error = nullptr;
        // FALSE without an error only means that nothing matched.
        secret_password_clear_sync(schema_, nullptr, &error, kAccountAttribute, account_text.c_str(), nullptr);
        if (error != nullptr) return failure(error, "The keyring did not remove the secret");
        return ok_status();
    }

private:
    std::string schema_name_;
    SecretSchema* schema_ = nullptr;
};

}  // namespace

bool is_unavailable(const Error& error) { return error.message() == kNoSecretServiceText; }

std::unique_ptr<SecretStore> make_secret_service_store(std::string schema) {
    return std::make_unique<SecretServiceStore>(std::move(schema));
}

}  // namespace lk::secrets
