#include "platform/desktop/updater.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <system_error>
#include <vector>

#include "platform/base/strings.h"
#include "platform/crypto/minisign.h"
#include "platform/json/reader.h"

extern char** environ;

namespace lk::desktop {
namespace fs = std::filesystem;
namespace {

// The leading "v" or "v." of a version label.
std::string_view bare_version(std::string_view v) {
    if (!v.empty() && (v[0] == 'v' || v[0] == 'V')) v.remove_prefix(1);
    if (!v.empty() && v[0] == '.') v.remove_prefix(1);
    return v;
}

std::string random_suffix() {
    std::random_device device;
    return hex_lower((uint64_t(device()) << 32) | device(), 16);
}

bool is_loopback_host(std::string_view host) {
    return ascii_iequals(host, "127.0.0.1") || ascii_iequals(host, "localhost") || host == "[::1]";
}

struct Transfer {
    CURL* curl = nullptr;
    std::string* text = nullptr;  // a manifest is kept in memory ...
    FILE* file = nullptr;         // ... a package goes to a file
    crypto::MinisignVerifier* verifier = nullptr;
    const DownloadProgress* progress = nullptr;
    uint64_t limit = 0;
    uint64_t received = 0;
    bool started = false;
    bool over_limit = false;
    bool write_failed = false;
};

void announce_start(Transfer& t) {
    if (t.started) return;
    t.started = true;
    if (!t.progress || !*t.progress) return;
    curl_off_t length = -1;
    curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    (*t.progress)("Started", length >= 0 ? std::optional<uint64_t>(uint64_t(length)) : std::nullopt);
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    size_t n = size * count;
    announce_start(t);
    if (t.received + n > t.limit) {
        t.over_limit = true;
        return 0;
    }
    t.received += n;
    if (t.text) t.text->append(data, n);
    if (t.file && std::fwrite(data, 1, n, t.file) != n) {
        t.write_failed = true;
        return 0;
    }
    if (t.verifier) t.verifier->update(std::string_view(data, n));
    if (t.progress && *t.progress) (*t.progress)("Progress", n);
    return n;
}

// One GET with the build's rules for addresses; the body goes to `t`.
Status fetch(const std::string& url, bool allow_http, std::optional<std::chrono::milliseconds> timeout,
             std::chrono::milliseconds stall, Transfer& t) {
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == 0;
    if (!initialised) return Error("the HTTP library could not start");
    CURL* curl = curl_easy_init();
    if (!curl) return Error("the HTTP library could not start");
    t.curl = curl;
    const char* protocols = allow_http ? "http,https" : "https";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Larkspan updater");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(stall.count()));
    if (timeout) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(timeout->count()));
    // Less than one byte a second for the stall time ends the transfer.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, long(std::max<int64_t>(1, stall.count() / 1000)));
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(t.limit));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    char error[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    CURLcode rc = curl_easy_perform(curl);
    if (rc == CURLE_OK) announce_start(t);
    curl_easy_cleanup(curl);
    t.curl = nullptr;
    if (t.over_limit || rc == CURLE_FILESIZE_EXCEEDED) return Error(cat(url, ": the answer is larger than ", t.limit, " bytes"));
    if (t.write_failed) return Error(cat(url, ": the download could not be written to disk"));
    if (rc != CURLE_OK) return Error(cat(url, ": ", error[0] ? error : curl_easy_strerror(rc)));
    return {};
}

Status run_program(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (rc != 0) return Error(cat(args[0], " could not be started: ", std::strerror(rc)));
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Error(cat(args[0], " failed on the package"));
    return {};
}

void sync_folder(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

Installation detect_installation(const fs::path& executable) {
    std::error_code ec;
    fs::path exe = fs::canonical(executable, ec);
    if (ec) return {};
    // The program lies somewhere inside <root>/versions/<version>/ (bin/ or lib/larkspan/).
    for (fs::path dir = exe.parent_path(); dir.has_relative_path(); dir = dir.parent_path()) {
        if (dir.parent_path().filename() != "versions") continue;
        fs::path root = dir.parent_path().parent_path();
        if (fs::is_symlink(root / "current", ec) && fs::exists(dir / kUserInstallMarker, ec))
            return {InstallForm::user_local, root};
        break;
    }
    if (starts_with(exe.string(), "/usr/")) return {InstallForm::package, {}};
    return {};
}

Result<int> compare_versions(std::string_view a, std::string_view b) {
    struct Parsed {
        std::vector<uint64_t> numbers;
        std::string pre;
    };
    auto parse = [](std::string_view v) -> std::optional<Parsed> {
        v = bare_version(trim_ascii_whitespace(v));
        Parsed p;
        size_t dash = v.find_first_of("-+");
        std::string_view core = v.substr(0, dash);
        if (dash != std::string_view::npos && v[dash] == '-') {
            std::string_view pre = v.substr(dash + 1);
            p.pre = std::string(pre.substr(0, pre.find('+')));
            if (p.pre.empty()) return std::nullopt;
        }
        for (const auto& part : split(core, '.')) {
            auto n = parse_u64(part);
            if (!n || part.size() > 9) return std::nullopt;
            p.numbers.push_back(*n);
        }
        if (p.numbers.empty() || p.numbers.size() > 4) return std::nullopt;
        return p;
    };
    auto pa = parse(a);
    auto pb = parse(b);
    if (!pa || !pb) return Error(cat("not a version: \"", !pa ? a : b, "\""));
    for (size_t i = 0; i < std::max(pa->numbers.size(), pb->numbers.size()); ++i) {
        uint64_t x = i < pa->numbers.size() ? pa->numbers[i] : 0;
        uint64_t y = i < pb->numbers.size() ? pb->numbers[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    if (pa->pre == pb->pre) return 0;
    if (pa->pre.empty()) return 1;
    if (pb->pre.empty()) return -1;
    return pa->pre < pb->pre ? -1 : 1;
}

Result<ReleaseInfo> parse_release_manifest(std::string_view text, std::string_view target) {
    auto parsed = json::parse(text);
    if (!parsed.ok()) return Error(cat("the release manifest is not JSON: ", parsed.message()));
    const json::Value& m = *parsed;
    auto text_of = [](const json::Value* v) { return v && v->is_string() ? v->as_string() : std::string(); };
    if (!m.is_object()) return Error("the release manifest is not an object");
    ReleaseInfo r;
    r.version = text_of(m.find("version"));
    r.notes = text_of(m.find("notes"));
    r.date = text_of(m.find("pub_date"));
    if (r.version.empty()) return Error("the release manifest names no version");
    const json::Value* platforms = m.find("platforms");
    const json::Value* entry = platforms && platforms->is_object() ? platforms->find(target) : nullptr;
    if (!entry || !entry->is_object()) return Error(cat("the release manifest has no package for ", target));
    r.url = text_of(entry->find("url"));
    r.signature = text_of(entry->find("signature"));
    if (r.url.empty() || r.signature.empty())
        return Error(cat("the release manifest's package for ", target, " lacks its url or signature"));
    return r;
}

Updater::Updater(UpdaterSettings settings, Installation installation)
    : settings_(std::move(settings)), installation_(std::move(installation)) {}

Status Updater::check_url(const std::string& url) const {
    std::string lower = ascii_lower(url);
    if (starts_with(lower, "https://")) return {};
    if (settings_.allow_loopback_http && starts_with(lower, "http://")) {
        std::string_view rest = std::string_view(url).substr(7);
        std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
        std::string_view host = authority;
        if (host.find('@') == std::string_view::npos) {
            if (starts_with(host, "[")) host = host.substr(0, host.find(']') + 1);
            else host = host.substr(0, host.find(':'));
            if (is_loopback_host(host)) return {};
        }
    }
    return Error(cat("updates are fetched over https only, not from ", url));
}

Result<std::optional<ReleaseInfo>> Updater::check(std::chrono::milliseconds timeout) const {
    if (installation_.form == InstallForm::package) return std::optional<ReleaseInfo>();
    if (installation_.form == InstallForm::source) return std::optional<ReleaseInfo>();
    if (settings_.endpoint.empty()) return Error("no update endpoint is set in this build");
    if (settings_.public_key.empty()) return Error("no update signing key is set in this build");
    TRY_STATUS(check_url(settings_.endpoint));
    std::string body;
    Transfer t;
    t.text = &body;
    t.limit = settings_.manifest_limit;
    TRY_STATUS(fetch(settings_.endpoint, settings_.allow_loopback_http, timeout, settings_.stall_timeout, t));
    TRY(ReleaseInfo release, parse_release_manifest(body, settings_.target));
    TRY(int order, compare_versions(release.version, settings_.current_version));
    if (order <= 0) return std::optional<ReleaseInfo>();
    TRY_STATUS(check_url(release.url));
    return std::optional<ReleaseInfo>(std::move(release));
}

Result<fs::path> Updater::download(const ReleaseInfo& release, const DownloadProgress& progress) const {
    if (installation_.form != InstallForm::user_local) return Error("this copy of Larkspan does not update itself");
    TRY_STATUS(check_url(release.url));
    TRY(auto key, crypto::parse_minisign_public_key(settings_.public_key));
    TRY(auto signature, crypto::parse_minisign_signature(release.signature));
    TRY(auto verifier, crypto::MinisignVerifier::create(key, signature));
    fs::path part = installation_.root / "versions" / cat(".download-", random_suffix());
    FILE* file = std::fopen(part.c_str(), "wbx");
    if (!file) return Error(cat("cannot write ", part.string(), ": ", std::strerror(errno)));
    Transfer t;
    t.file = file;
    t.verifier = &verifier;
    t.progress = &progress;
    t.limit = settings_.package_limit;
    Status fetched = fetch(release.url, settings_.allow_loopback_http, std::nullopt, settings_.stall_timeout, t);
    bool closed = std::fclose(file) == 0;
    Status verified = fetched.ok() ? verifier.finish() : Status();
    std::error_code ec;
    if (!fetched.ok()) {
        fs::remove(part, ec);
        return fetched.error();
    }
    if (!closed) {
        fs::remove(part, ec);
        return Error("the download could not be written to disk");
    }
    if (!verified.ok()) {
        fs::remove(part, ec);
        return Error(cat("the package of version ", release.version, " was refused: ", verified.message()));
    }
    if (progress) progress("Finished", std::nullopt);
    return part;
}

Status Updater::install(const ReleaseInfo& release, const fs::path& package) const {
    if (installation_.form != InstallForm::user_local) return Error("this copy of Larkspan does not update itself");
    const std::string name(bare_version(release.version));
    if (name.empty() || name.find_first_not_of("0123456789.-+abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ") !=
                            std::string::npos || name[0] == '.')
        return Error(cat("not a version to install: ", release.version));
    const fs::path versions = installation_.root / "versions";
    const fs::path staging = versions / cat(".unpack-", random_suffix());
    std::error_code ec;
    auto discard = [&] { fs::remove_all(staging, ec); };
    if (!fs::create_directory(staging, ec)) return Error(cat("cannot create ", staging.string(), ": ", ec.message()));
    // The archive holds one folder, larkspan-<version>/, with the version's files.
    Status unpacked = run_program({"tar", "-xzf", package.string(), "-C", staging.string(), "--strip-components=1",
                                   "--no-same-owner", "--delay-directory-restore"});
    if (!unpacked.ok()) {
        discard();
        return unpacked;
    }
    if (::access((staging / "bin" / "larkspan").c_str(), X_OK) != 0 || !fs::exists(staging / kUserInstallMarker, ec)) {
        discard();
        return Error("the package is not a user-local Larkspan");
    }
    const fs::path target = versions / name;
    fs::path current = fs::read_symlink(installation_.root / "current", ec);
    if (fs::exists(target, ec)) {
        // Only a version that is not the one installed may be replaced (a failed earlier try).
        if (current.filename() == name) {
            discard();
            return Error(cat("version ", name, " is installed already"));
        }
        fs::remove_all(target, ec);
    }
    fs::rename(staging, target, ec);
    if (ec) {
        discard();
        return Error(cat("cannot place version ", name, ": ", ec.message()));
    }
    const fs::path link = installation_.root / cat(".current-", random_suffix());
    fs::create_symlink(fs::path("versions") / name, link, ec);
    if (ec) return Error(cat("cannot link version ", name, ": ", ec.message()));
    sync_folder(target);
    sync_folder(versions);
    // The one step that switches versions.
    fs::rename(link, installation_.root / "current", ec);
    if (ec) {
        fs::remove(link, ec);
        return Error(cat("cannot switch to version ", name, ": ", ec.message()));
    }
    sync_folder(installation_.root);
    fs::remove(package, ec);
    return {};
}

fs::path Updater::restart_program() const {
    if (installation_.form == InstallForm::user_local) return installation_.root / "current" / "bin" / "larkspan";
    return "/proc/self/exe";
}

void Updater::prune_old_versions(const fs::path& running_executable) const {
    if (installation_.form != InstallForm::user_local) return;
    std::error_code ec;
    const fs::path versions = installation_.root / "versions";
    fs::path current = fs::canonical(installation_.root / "current", ec);
    if (ec) return;
    fs::path running = fs::canonical(running_executable, ec).parent_path().parent_path();
    if (running != current) return;  // an older copy still running: its successor prunes
    for (const auto& entry : fs::directory_iterator(versions, ec)) {
        std::error_code ignored;
        if (fs::canonical(entry.path(), ignored) == current) continue;
        fs::remove_all(entry.path(), ignored);
    }
    for (const auto& entry : fs::directory_iterator(installation_.root, ec)) {
        if (starts_with(entry.path().filename().string(), ".current-")) {
            std::error_code ignored;
            fs::remove(entry.path(), ignored);
        }
    }
}

}  // namespace lk::desktop
