#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/desktop/assets.h"

const lk::desktop::AssetTable& fixture_assets();

namespace lk::desktop {
namespace {

std::string read_fixture(const std::string& relative) {
    std::ifstream in(std::string(LARKSPAN_FIXTURES) + "/desktop-assets" + relative, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(EmbeddedAssets, EveryFileComesBackByteForByte) {
    const auto& table = fixture_assets();
    ASSERT_EQ(table.count, 3u);
    for (const char* path : {"/index.html", "/assets/app-x1.js", "/assets/empty.css"}) {
        const EmbeddedAsset* asset = find_asset(table, path);
        ASSERT_NE(asset, nullptr) << path;
        auto body = decompress_asset(*asset);
        ASSERT_TRUE(body.ok()) << body.message();
        EXPECT_EQ(*body, read_fixture(path)) << path;
    }
    // Stored compressed: the script of repeated words shrinks well.
    const EmbeddedAsset* js = find_asset(table, "/assets/app-x1.js");
    EXPECT_LT(js->size * 2, js->original_size);
    EXPECT_EQ(js->mime, "text/javascript");
    EXPECT_EQ(find_asset(table, "/index.html")->mime, "text/html");
}

TEST(EmbeddedAssets, UnknownPathsAnswerThePage) {
    const auto& table = fixture_assets();
    struct Case {
        const char* request;
        const char* served;
    } cases[] = {
        {"/", "/index.html"},
        {"/index.html", "/index.html"},
        {"/assets/app-x1.js", "/assets/app-x1.js"},
        {"/assets/app-x1.js?v=2", "/assets/app-x1.js"},
        {"/assets/app-x1.js#top", "/assets/app-x1.js"},
        {"/crawl/42", "/index.html"},
        {"/assets/missing.js", "/index.html"},
        {"/ASSETS/APP-X1.JS", "/index.html"},
        {"", "/index.html"},
        {"/../index.html", "/index.html"},
    };
    for (const auto& c : cases) {
        const EmbeddedAsset* asset = resolve_asset(table, c.request);
        ASSERT_NE(asset, nullptr) << c.request;
        EXPECT_EQ(asset->path, c.served) << c.request;
    }
    EXPECT_EQ(resolve_asset(AssetTable{}, "/"), nullptr);
}

TEST(EmbeddedAssets, DamagedDataIsAnErrorNotAPage) {
    const EmbeddedAsset* good = find_asset(fixture_assets(), "/assets/app-x1.js");
    std::string copy(reinterpret_cast<const char*>(good->data), good->size);
    copy[copy.size() / 2] = static_cast<char>(copy[copy.size() / 2] ^ 0x5a);
    EmbeddedAsset bad = *good;
    bad.data = reinterpret_cast<const unsigned char*>(copy.data());
    EXPECT_FALSE(decompress_asset(bad).ok());
    EmbeddedAsset wrong_size = *good;
    wrong_size.original_size += 1;
    EXPECT_EQ(decompress_asset(wrong_size).message(), "embedded file /assets/app-x1.js is damaged");
}

TEST(EmbeddedAssets, ContentTypes) {
    EXPECT_EQ(mime_type_for("/assets/manrope-400-BEIO-tX3.ttf"), "font/ttf");
    EXPECT_EQ(mime_type_for("/assets/index-DDSi7ZmE.css"), "text/css");
    EXPECT_EQ(mime_type_for("/INDEX.HTML"), "text/html");
    EXPECT_EQ(mime_type_for("/assets/blob"), "application/octet-stream");
}

}  // namespace
}  // namespace lk::desktop
