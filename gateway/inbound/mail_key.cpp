// The key of an inbox mail (see mail_key.h): OpenSSL's SHA-256 over the
// file, read in large pieces.
#include "gateway/inbound/mail_key.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/files.h"

namespace tollpost {

namespace {

constexpr std::size_t kPiece = 256 * 1024;

struct DigestFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

bool MailKeyOf(const char* path, std::string* key) {
    key->clear();
    // Only a plain file is mail: a device named in the index never ends.
    if (!platform::IsPlainFile(path)) return false;
    platform::Stream file = platform::OpenStream(path, "rb");
    if (!file) return false;
    std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return false;
    static std::vector<unsigned char> piece(kPiece);
    std::size_t n;
    while ((n = std::fread(piece.data(), 1, piece.size(), file.get())) > 0)
        if (EVP_DigestUpdate(context.get(), piece.data(), n) != 1) return false;
    if (std::ferror(file.get())) return false;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return false;
    static const char kHex[] = "0123456789abcdef";
    key->reserve(2 * length);
    for (unsigned i = 0; i < length; ++i) {
        key->push_back(kHex[digest[i] >> 4]);
        key->push_back(kHex[digest[i] & 15]);
    }
    return true;
}

std::uint32_t MailSerial(const std::string& key) {
    if (key.size() < 8) return 0;
    return static_cast<std::uint32_t>(std::strtoul(key.substr(0, 8).c_str(), nullptr, 16));
}

}  // namespace tollpost
