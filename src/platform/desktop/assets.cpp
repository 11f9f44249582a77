/*
 * Looks up files in an asset table, unpacks them and names their content type. A request path is
 * first trimmed and matched exactly, then falls back to the index page; the entry found can be
 * handed to the decompressor, which allocates the recorded original size up front. Nothing is
 * cached, so each call unpacks again.
 */
#include "platform/desktop/assets.h"

#include <brotli/decode.h>

#include "platform/base/strings.h"

namespace lk::desktop {

const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view path) {
    for (std::size_t i = 0; i < table.count; ++i)
        if (table.items[i].path == path) return &table.items[i];
    return nullptr;
}

const EmbeddedAsset* resolve_asset(const AssetTable& table, std::string_view request_path) {
    // Cuts at whichever of the two marks comes first, so "/assets/a.js?v=2#top" is looked up as
    // "/assets/a.js".
    auto cut = request_path.find_first_of("?#");
    if (cut != std::string_view::npos) request_path = request_path.substr(0, cut);
    if (const EmbeddedAsset* exact = find_asset(table, request_path)) return exact;
    return find_asset(table, kIndexPath);
}

Result<std::string> decompress_asset(const EmbeddedAsset& asset) {
    std::string out(asset.original_size, '\0');
    // Goes in as the buffer's capacity and comes back as the bytes written, so a stream shorter
    // than the recorded size is caught by the comparison below.
    std::size_t decoded = out.size();
    auto* target = reinterpret_cast<uint8_t*>(out.data());
    if (BrotliDecoderDecompress(asset.size, asset.data, &decoded, target) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        decoded != asset.original_size)
        return Error(cat("embedded file ", asset.path, " is damaged"));
    return out;
}

std::string_view mime_type_for(std::string_view path) {
    struct Kind {
        std::string_view ext, mime;
    };
    static constexpr Kind kinds[] = {
        {".html", "text/html"},        {".js", "text/javascript"},
        {".mjs", "text/javascript"},   {".css", "text/css"},
        {".json", "application/json"}, {".svg", "image/svg+xml"},
        {".png", "image/png"},         {".jpg", "image/jpeg"},
        {".ico", "image/x-icon"},      {".ttf", "font/ttf"},
        {".woff", "font/woff"},        {".woff2", "font/woff2"},
        {".txt", "text/plain"},        {".webp", "image/webp"},
    };
    for (const auto& k : kinds)
        if (ends_with(ascii_lower(path), k.ext)) return k.mime;
    return "application/octet-stream";
}

}  // namespace lk::desktop
