#include "platform/crypto/minisign.h"

#include <gtest/gtest.h>

#include "platform/base/strings.h"
#include "platform/crypto/minisign_signer.h"

namespace lk::crypto {
namespace {

using lk::testing::MinisignSigner;

MinisignPublicKey key_of(const MinisignSigner& signer) {
    auto key = parse_minisign_public_key(signer.public_key_file());
    EXPECT_TRUE(key.ok()) << key.message();
    return *key;
}

TEST(Minisign, BothAlgorithmsVerifyAndAnyChangeIsRefused) {
    MinisignSigner signer;
    const MinisignPublicKey key = key_of(signer);
    const std::string file = "release package bytes\n";
    for (bool prehashed : {true, false}) {
        SCOPED_TRACE(prehashed ? "ED" : "Ed");
        std::string sig = signer.sign(file, "timestamp:1700000000 file:larkspan.tar.gz", prehashed);
        EXPECT_TRUE(verify_minisign(key, sig, file).ok());
        EXPECT_EQ(verify_minisign(key, sig, file + "x").message(), "The signature does not match the file");
        EXPECT_EQ(verify_minisign(key, sig, file.substr(0, 10)).message(), "The signature does not match the file");

        // The file signature is intact but the comment it is bound to was changed.
        std::string edited = sig;
        edited.replace(edited.find("timestamp:1700000000"), 20, "timestamp:1900000000");
        EXPECT_EQ(verify_minisign(key, edited, file).message(), "The trusted comment's signature does not match");
    }
}

TEST(Minisign, StreamingMatchesWholeAndFormsOfTheTextsAreAccepted) {
    MinisignSigner signer;
    std::string file(100000, 'a');
    for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 7);
    std::string sig = signer.sign(file);

    // The key as a build setting carries it: the Base64 of the whole two-line file.
    auto key = parse_minisign_public_key(base64_encode(signer.public_key_file()));
    ASSERT_TRUE(key.ok()) << key.message();
    auto parsed = parse_minisign_signature(base64_encode(sig));
    ASSERT_TRUE(parsed.ok()) << parsed.message();
    auto verifier = MinisignVerifier::create(*key, *parsed);
    ASSERT_TRUE(verifier.ok());
    for (size_t at = 0; at < file.size(); at += 4093) verifier->update(std::string_view(file).substr(at, 4093));
    EXPECT_TRUE(verifier->finish().ok());

    // CRLF line ends, as a file edited on another system would have.
    EXPECT_TRUE(verify_minisign(*key, replace_all(sig, "\n", "\r\n"), file).ok());
}

TEST(Minisign, ForeignKeysAndMalformedTextsAreRefused) {
    MinisignSigner signer;
    MinisignSigner other;  // the same key id, another key
    MinisignSigner named_other("\x09\x09\x09\x09\x09\x09\x09\x09");
    const std::string file = "payload";
    EXPECT_EQ(verify_minisign(key_of(other), signer.sign(file), file).message(), "The signature does not match the file");
    EXPECT_EQ(verify_minisign(key_of(named_other), signer.sign(file), file).message(),
              "The signature was made with another key");

    const std::string good = signer.sign(file);
    const struct {
        const char* name;
        std::string text;
    } malformed[] = {
        {"empty", ""},
        {"three lines", good.substr(0, good.rfind('\n', good.size() - 2))},
        {"no trusted comment prefix", replace_all(good, "trusted comment: ", "comment: ")},
        {"unknown algorithm", [&] {
             auto lines = split(good, '\n');
             auto raw = *base64_decode(lines[1]);
             raw[1] = 'X';
             lines[1] = base64_encode(raw);
             return join(lines, "\n");
         }()},
        {"short global signature", good.substr(0, good.size() - 9) + "\n"},
        {"not Base64", replace_all(good, "\nR", "\n!")},
    };
    for (const auto& c : malformed) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(verify_minisign(key_of(signer), c.text, file).ok());
    }
    EXPECT_FALSE(parse_minisign_public_key("untrusted comment: x\nRWQ=\n").ok());
    EXPECT_FALSE(parse_minisign_public_key("").ok());
}

TEST(Minisign, LegacyMessagesAreBounded) {
    MinisignSigner signer;
    std::string file(2000, 'z');
    auto sig = parse_minisign_signature(signer.sign(file, "c", false));
    ASSERT_TRUE(sig.ok());
    auto verifier = MinisignVerifier::create(key_of(signer), *sig, 1000);
    ASSERT_TRUE(verifier.ok());
    verifier->update(file);
    EXPECT_EQ(verifier->finish().message(), "The file is too long for a legacy signature");
}

}  // namespace
}  // namespace lk::crypto
