#pragma once
// Self-update of a user-local install: the release manifest, the version comparison, the
// download with progress, the signature check and the switch to the new version.
//
// A user-local install is a folder of its own (by default ~/.local/lib/larkspan):
//   versions/<version>/   one complete copy per version: bin/larkspan (the launcher, which starts
//                         the local services), lib/larkspan/ (the programs), share/ ...
//   current               a symbolic link to the version that starts
// The launcher in the desktop's menu and ~/.local/bin/larkspan go through `current`. An update is
// unpacked beside the installed version and made current by renaming a new link over `current`,
// one atomic step: a failure before it leaves the old version exactly as it was, and the old
// copy is removed only once the new one has started.
//
// An install from a Debian package is updated by the package manager, and a program run from a
// build tree by its developer: for both the check answers that there is no update.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace lk::desktop {

struct UpdaterSettings {
    // The manifest's URL; empty means updates are not set up in this build.
    std::string endpoint;
    // The minisign public key the packages must be signed with (any form the parser reads).
    std::string public_key;
    std::string current_version;
    // Test builds may fetch from http://127.0.0.1 / localhost; release builds only over https.
    bool allow_loopback_http = false;
    // The manifest's platform entry for this program.
    std::string target = "linux-x86_64";
    // A download that receives nothing for this long fails.
    std::chrono::milliseconds stall_timeout{10'000};
    // Bounds on what is accepted from the network.
    size_t manifest_limit = size_t{1} << 20;
    uint64_t package_limit = uint64_t{1} << 30;
};

enum class InstallForm { user_local, package, source };

struct Installation {
    InstallForm form = InstallForm::source;
    // user_local: the install folder (holding versions/ and current).
    std::filesystem::path root;
};

// What the program at `executable` (resolved) was installed as: inside <root>/versions/<v>/
// with <root>/current a link and the install's marker file in <v>, a user-local install; under
// /usr, a package; anything else a build tree.
Installation detect_installation(const std::filesystem::path& executable);

inline constexpr std::string_view kUserInstallMarker = ".larkspan-user-install";

// Dotted numeric versions with an optional leading "v" and pre-release tag ("1.2.0-rc.1" is
// older than "1.2.0"); <0, 0 or >0. Fails on a text that is not a version.
Result<int> compare_versions(std::string_view a, std::string_view b);

struct ReleaseInfo {
    std::string version;
    std::string date;
    std::string notes;
    std::string url;
    std::string signature;  // the .minisig text, or its Base64
};

// The manifest: {"version", "notes", "pub_date", "platforms": {"<target>": {"url", "signature"}}}.
Result<ReleaseInfo> parse_release_manifest(std::string_view text, std::string_view target);

// Progress of a download: "Started" with the announced length (nullopt when unknown),
// "Progress" with each chunk's length, "Finished".
using DownloadProgress = std::function<void(std::string_view event, std::optional<uint64_t> length)>;

class Updater {
public:
    Updater(UpdaterSettings settings, Installation installation);

    const Installation& installation() const { return installation_; }
    const std::string& current_version() const { return settings_.current_version; }

    // The newer release, or none (also for a package or a build tree). Fails when the manifest
    // cannot be fetched or read, or names an address this build may not fetch.
    Result<std::optional<ReleaseInfo>> check(std::chrono::milliseconds timeout) const;
    // Downloads the package beside the install and verifies it; answers the verified file. A
    // failed download or signature leaves no file behind.
    Result<std::filesystem::path> download(const ReleaseInfo& release, const DownloadProgress& progress) const;
    // Unpacks the verified package beside the installed version and makes it current.
    Status install(const ReleaseInfo& release, const std::filesystem::path& package) const;
    // The program a restart starts: the current version of a user-local install, else this one.
    std::filesystem::path restart_program() const;
    // Removes the versions that are neither current nor running; called once the program has
    // started, so an update's old version stays until its successor runs.
    void prune_old_versions(const std::filesystem::path& running_executable) const;

private:
    Status check_url(const std::string& url) const;

    UpdaterSettings settings_;
    Installation installation_;
};

}  // namespace lk::desktop
