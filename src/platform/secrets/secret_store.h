#pragma once
// A store for secrets that must never reach our own files: each secret is kept under an account
// name of the caller's choosing. On a Linux desktop this is the Secret Service on the session
// bus (GNOME Keyring, KWallet, KeePassXC), which encrypts its collections with the user's login.
//
// Calls block the calling thread until the service answers; a locked collection may make the
// service show its own unlock prompt first.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace lk::secrets {

// The error of every call when no Secret Service answers on the session bus (no bus, or no
// program owning the service's name on it).
inline constexpr std::string_view kNoSecretServiceText = "No Secret Service answers on the session bus";
bool is_unavailable(const Error& error);

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // Creates or replaces the secret of `account`; `label` is what the keyring's own manager shows.
    virtual Status store(std::string_view account, std::string_view label, std::string_view secret) = 0;
    // nullopt when nothing is stored under `account`.
    virtual Result<std::optional<std::string>> lookup(std::string_view account) = 0;
    // Removing an account that holds nothing succeeds.
    virtual Status remove(std::string_view account) = 0;
};

// A store on the session bus's Secret Service whose items carry the schema `schema` (a dotted
// name such as "com.example.App.Thing") with the account as their one attribute. Connecting
// happens on the first call, so a store made while no service runs works once one does.
std::unique_ptr<SecretStore> make_secret_service_store(std::string schema);

}  // namespace lk::secrets
