#pragma once
// The interface's files, carried brotli-compressed inside the executable and decompressed when
// a page asks for them. Tables are generated at build time by larkspan_embed_assets.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace lk::desktop {

struct EmbeddedAsset {
    std::string_view path;  // "/index.html", "/assets/index-<hash>.js", ...
    std::string_view mime;
    const unsigned char* data;  // brotli stream
    std::size_t size;
    std::size_t original_size;
};

struct AssetTable {
    const EmbeddedAsset* items = nullptr;
    std::size_t count = 0;
};

inline constexpr std::string_view kIndexPath = "/index.html";

// The file with exactly this path, or nullptr.
const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view path);

// What a request path is answered with: "/" and every path not in the table answer the page
// index.html (the interface has no server-side routes). nullptr only for a table without a page.
const EmbeddedAsset* resolve_asset(const AssetTable& table, std::string_view request_path);

Result<std::string> decompress_asset(const EmbeddedAsset& asset);

// The content type of a file by its extension ("application/octet-stream" when unknown).
std::string_view mime_type_for(std::string_view path);

}  // namespace lk::desktop
