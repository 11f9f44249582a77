#include "platform/desktop/updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include "fixtures/http/script_server.h"
#include "platform/base/strings.h"
#include "platform/crypto/minisign_signer.h"

namespace lk::desktop {
namespace {
namespace fs = std::filesystem;
using lk::testing::MinisignSigner;
using lk::testing::Reply;
using lk::testing::ScriptServer;

void write_file(const fs::path& path, const std::string& text, bool executable = false) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    if (executable) fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string run(const fs::path& program) {
    std::string out;
    FILE* p = popen(program.c_str(), "r");
    char buffer[256];
    while (p && std::fgets(buffer, sizeof buffer, p)) out += buffer;
    if (p) pclose(p);
    return out;
}

// A temporary folder holding a user-local install of version 0.1.0 (its program prints its
// version) and the package of 0.2.0 in the archive form the updater unpacks.
struct Fixture {
    fs::path base;
    fs::path root;
    std::string package;
    MinisignSigner signer;

    Fixture() {
        std::random_device device;
        base = fs::temp_directory_path() / cat("larkspan-updater-", device());
        root = base / "install";
        make_version(root / "versions" / "0.1.0", "0.1.0");
        fs::create_directory_symlink("versions/0.1.0", root / "current");
        fs::path tree = base / "package" / "larkspan-0.2.0";
        make_version(tree, "0.2.0");
        std::string archive = (base / "larkspan-0.2.0.tar.gz").string();
        EXPECT_EQ(std::system(cat("tar -czf ", archive, " -C ", (base / "package").string(), " larkspan-0.2.0").c_str()), 0);
        package = read_file(archive);
    }
    ~Fixture() {
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }

    static void make_version(const fs::path& dir, const std::string& version) {
        write_file(dir / "bin" / "larkspan", cat("#!/bin/sh\necho ", version, "\n"), true);
        write_file(dir / kUserInstallMarker, "");
    }

    Updater updater(const std::string& endpoint, std::chrono::milliseconds stall = std::chrono::milliseconds(1500)) {
        UpdaterSettings s;
        s.endpoint = endpoint;
        s.public_key = signer.public_key_file();
        s.current_version = "0.1.0";
        s.allow_loopback_http = true;
        s.stall_timeout = stall;
        return Updater(s, detect_installation(root / "current" / "bin" / "larkspan"));
    }

    std::string manifest(const std::string& url, const std::string& signature, const std::string& version = "0.2.0") {
        return cat(R"({"version":")", version, R"(","notes":"Fixes","pub_date":"2026-12-01T00:00:00Z",)",
                   R"("platforms":{"linux-x86_64":{"url":")", url, R"(","signature":")",
                   crypto::base64_encode(signature), R"("}}})");
    }

    std::vector<std::string> versions() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(root / "versions")) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST(UpdaterVersions, Ordering) {
    const struct {
        const char* a;
        const char* b;
        int order;
    } cases[] = {
        {"0.2.0", "0.1.0", 1}, {"v0.1.0", "0.1.0", 0}, {"v.0.1.0", "0.1", 0},  {"0.10.0", "0.9.9", 1},
        {"1.0.0-rc.1", "1.0.0", -1}, {"1.0.0-rc.2", "1.0.0-rc.1", 1}, {"1.0.0+build5", "1.0.0", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(cat(c.a, " vs ", c.b));
        auto order = compare_versions(c.a, c.b);
        ASSERT_TRUE(order.ok()) << order.message();
        EXPECT_EQ(*order > 0 ? 1 : *order < 0 ? -1 : 0, c.order);
    }
    for (const char* bad : {"", "latest", "1..2", "1.2.x", "1.0.0-", "99999999999.0"}) EXPECT_FALSE(compare_versions(bad, "1.0").ok()) << bad;
}

TEST(UpdaterInstallForms, UserLocalPackageAndBuildTree) {
    Fixture f;
    Installation local = detect_installation(f.root / "current" / "bin" / "larkspan");
    EXPECT_EQ(local.form, InstallForm::user_local);
    EXPECT_EQ(fs::canonical(local.root), fs::canonical(f.root));
    // The same layout without the install's marker is somebody's folder, not ours to replace.
    fs::remove(f.root / "versions" / "0.1.0" / kUserInstallMarker);
    EXPECT_EQ(detect_installation(f.root / "current" / "bin" / "larkspan").form, InstallForm::source);
    EXPECT_EQ(detect_installation("/usr/bin/env").form, InstallForm::package);

    // A package install is the package manager's to update: the check asks nobody.
    UpdaterSettings s;
    s.endpoint = "https://nowhere.invalid/latest.json";
    s.current_version = "0.1.0";
    auto none = Updater(s, {InstallForm::package, {}}).check(std::chrono::milliseconds(100));
    ASSERT_TRUE(none.ok()) << none.message();
    EXPECT_FALSE(none->has_value());
}

TEST(Updater, NewerReleaseIsDownloadedVerifiedAndMadeCurrent) {
    Fixture f;
    ScriptServer server;
    server.route("/pkg/larkspan-0.2.0.tar.gz", Reply::text(f.package, "application/gzip"));
    server.route("/latest.json", Reply::text(f.manifest(server.url("/pkg/larkspan-0.2.0.tar.gz"), f.signer.sign(f.package))));
    Updater updater = f.updater(server.url("/latest.json"));

    auto found = updater.check(std::chrono::milliseconds(10'000));
    ASSERT_TRUE(found.ok()) << found.message();
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->version, "0.2.0");

    std::optional<uint64_t> announced;
    uint64_t received = 0;
    std::vector<std::string> events;
    auto file = updater.download(**found, [&](std::string_view event, std::optional<uint64_t> length) {
        if (events.empty() || events.back() != event) events.emplace_back(event);
        if (event == "Started") announced = length;
        if (event == "Progress") received += length.value_or(0);
    });
    ASSERT_TRUE(file.ok()) << file.message();
    EXPECT_EQ(events, (std::vector<std::string>{"Started", "Progress", "Finished"}));
    EXPECT_EQ(announced, f.package.size());
    EXPECT_EQ(received, f.package.size());
    EXPECT_EQ(run(updater.restart_program()), "0.1.0\n") << "nothing switches before the install";

    ASSERT_TRUE(updater.install(**found, *file).ok());
    EXPECT_EQ(fs::read_symlink(f.root / "current"), fs::path("versions/0.2.0"));
    EXPECT_EQ(run(updater.restart_program()), "0.2.0\n");
    // The old version stays until the new one has started (the old process may still run it).
    EXPECT_EQ(f.versions(), (std::vector<std::string>{"0.1.0", "0.2.0"}));
    updater.prune_old_versions(f.root / "versions" / "0.1.0" / "bin" / "larkspan");
    EXPECT_EQ(f.versions(), (std::vector<std::string>{"0.1.0", "0.2.0"}));
    updater.prune_old_versions(f.root / "current" / "bin" / "larkspan");
    EXPECT_EQ(f.versions(), (std::vector<std::string>{"0.2.0"}));
}

TEST(Updater, FailuresLeaveTheInstalledVersionUntouched) {
    const struct {
        const char* name;
        std::function<Reply(const Fixture&)> package_reply;
        bool bad_signature;
        const char* reason;
    } cases[] = {
        {"bad signature", [](const Fixture& f) { return Reply::text(f.package); }, true, "was refused: The signature does not match"},
        {"truncated download",
         [](const Fixture& f) {
             Reply r;
             r.headers = {{"Content-Length", std::to_string(f.package.size())}};
             r.body = f.package.substr(0, f.package.size() / 2);
             r.close_delimited = true;
             return r;
         },
         false, "larkspan-0.2.0.tar.gz: "},
        {"stalled server",
         [](const Fixture& f) {
             Reply r;
             r.headers = {{"Content-Length", std::to_string(f.package.size())}};
             r.stall_after_head = true;
             return r;
         },
         false, "larkspan-0.2.0.tar.gz: "},
        {"missing package", [](const Fixture&) { return Reply{404, "", {}, "gone"}; }, false, "404"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        ScriptServer server;
        server.route("/larkspan-0.2.0.tar.gz", c.package_reply(f));
        std::string signed_bytes = c.bad_signature ? f.package + "tampered" : f.package;
        server.route("/latest.json", Reply::text(f.manifest(server.url("/larkspan-0.2.0.tar.gz"), f.signer.sign(signed_bytes))));
        Updater updater = f.updater(server.url("/latest.json"));
        auto found = updater.check(std::chrono::milliseconds(10'000));
        ASSERT_TRUE(found.ok() && found->has_value()) << found.message();
        auto file = updater.download(**found, {});
        ASSERT_FALSE(file.ok());
        EXPECT_TRUE(contains(file.message(), c.reason)) << file.message();
        EXPECT_EQ(run(updater.restart_program()), "0.1.0\n");
        EXPECT_EQ(f.versions(), (std::vector<std::string>{"0.1.0"})) << "no partial file is left";
    }
}

TEST(Updater, CheckAnswersNothingNewAndRefusesWhatItMayNotFetch) {
    Fixture f;
    ScriptServer server;
    server.route("/same.json", Reply::text(f.manifest(server.url("/p.tar.gz"), "x", "v0.1.0")));
    server.route("/remote.json", Reply::text(f.manifest("http://example.com/p.tar.gz", f.signer.sign("p"))));
    server.route("/broken.json", Reply::text(R"({"version":"0.2.0","platforms":{}})"));
    Reply slow = Reply::text(f.manifest(server.url("/p.tar.gz"), "x"));
    slow.delay = std::chrono::milliseconds(3000);
    server.route("/slow.json", slow);

    auto same = f.updater(server.url("/same.json")).check(std::chrono::milliseconds(10'000));
    ASSERT_TRUE(same.ok()) << same.message();
    EXPECT_FALSE(same->has_value());

    const struct {
        std::string endpoint;
        const char* reason;
    } refused[] = {
        {server.url("/remote.json"), "over https only, not from http://example.com/"},
        {server.url("/broken.json"), "has no package for linux-x86_64"},
        {server.url("/slow.json"), "slow.json: "},
        {"http://example.com/latest.json", "over https only"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.endpoint);
        auto r = f.updater(c.endpoint).check(std::chrono::milliseconds(1000));
        ASSERT_FALSE(r.ok());
        EXPECT_TRUE(contains(r.message(), c.reason)) << r.message();
    }
}

}  // namespace
}  // namespace lk::desktop
