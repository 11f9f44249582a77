// The published packages and their signatures, beside the manifest in the data folder's
// releases/ (the manifest itself is a status route). Only plain file names directly inside that
// folder are served: no path, no hidden file, nothing a link could lead out of.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "services/web/routes/common.h"

namespace lk::web::routes {
namespace {

constexpr off_t kMaxPackageBytes = off_t{1} << 30;

bool plain_file_name(std::string_view name) {
    if (name.empty() || name.size() > 200 || name[0] == '.' || name.find("..") != std::string_view::npos) return false;
    for (char ch : name) {
        bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '.' ||
                  ch == '-' || ch == '_' || ch == '+' || ch == '~';
        if (!ok) return false;
    }
    return true;
}

std::string content_type_of(std::string_view name) {
    if (ends_with(name, ".minisig")) return "text/plain; charset=utf-8";
    if (ends_with(name, ".deb")) return "application/vnd.debian.binary-package";
    if (ends_with(name, ".tar.gz") || ends_with(name, ".tgz")) return "application/gzip";
    return "application/octet-stream";
}

Response release_file(Context& c) {
    const std::string& name = c.segment(1);
    if (c.options().data_dir.empty() || !plain_file_name(name)) refuse(404, "No such release file");
    std::string path = cat(c.options().data_dir, "/releases/", name);
    // O_NOFOLLOW: a link placed in the folder is not followed anywhere else; the checks are made
    // on the file opened, so it cannot be swapped between them.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) refuse(404, "No such release file");
    auto file = std::make_shared<FileBody>(fd, 0);  // closes it on every way out
    struct stat info{};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) refuse(404, "No such release file");
    if (info.st_size > kMaxPackageBytes) refuse(500, "The release file is too large to serve");
    file->size = static_cast<uint64_t>(info.st_size);
    Response r;
    // Sent from disk in pieces by the server.
    r.file = std::move(file);
    r.content_type = content_type_of(name);
    return r;
}

constexpr Route kRoutes[] = {
    {"GET", "releases/*", Access::open, release_file},
};

}  // namespace

std::span<const Route> release_routes() { return kRoutes; }

}  // namespace lk::web::routes
