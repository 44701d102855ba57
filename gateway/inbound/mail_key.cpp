// The key of an inbox mail (see mail_key.h): OpenSSL's SHA-256 over the
// file, read in large pieces.
//
// libcrypto is loaded at the first key rather than when the program
// starts: loading it costs a run about 2 ms, and the runs that toss no
// mail (the outbound scan and report, the time stamp, the usage text) never
// need it. A toss that cannot load it stops there, before any mail is
// touched, as the program would not have started without it.
#include "gateway/inbound/mail_key.h"

#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/files.h"

namespace tollpost {

namespace {

constexpr std::size_t kPiece = 256 * 1024;

#define TOLLPOST_TEXT(x) #x
#define TOLLPOST_SHLIB(version) "libcrypto.so." TOLLPOST_TEXT(version)

// The functions of libcrypto that the key uses.
struct Crypto {
    decltype(&EVP_MD_CTX_new) contextNew = nullptr;
    decltype(&EVP_MD_CTX_free) contextFree = nullptr;
    decltype(&EVP_sha256) sha256 = nullptr;
    decltype(&EVP_DigestInit_ex) init = nullptr;
    decltype(&EVP_DigestUpdate) update = nullptr;
    decltype(&EVP_DigestFinal_ex) final = nullptr;
};

template <typename F>
bool Find(void* library, const char* name, F* function) {
    *function = reinterpret_cast<F>(::dlsym(library, name));
    return *function != nullptr;
}

const Crypto& LoadCrypto() {
    static const Crypto crypto = [] {
        Crypto c;
        void* library = ::dlopen(TOLLPOST_SHLIB(OPENSSL_SHLIB_VERSION), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr || !Find(library, "EVP_MD_CTX_new", &c.contextNew) ||
            !Find(library, "EVP_MD_CTX_free", &c.contextFree) || !Find(library, "EVP_sha256", &c.sha256) ||
            !Find(library, "EVP_DigestInit_ex", &c.init) || !Find(library, "EVP_DigestUpdate", &c.update) ||
            !Find(library, "EVP_DigestFinal_ex", &c.final)) {
            const char* why = ::dlerror();
            std::fprintf(stderr, "tollpost: can't load %s: %s\n", TOLLPOST_SHLIB(OPENSSL_SHLIB_VERSION),
                         why != nullptr ? why : "a function is missing");
            std::fflush(stdout);
            std::_Exit(127);  // as the dynamic loader would have, before any mail moved
        }
        return c;
    }();
    return crypto;
}

struct DigestFree {
    void operator()(EVP_MD_CTX* context) const { LoadCrypto().contextFree(context); }
};

}  // namespace

bool MailKeyOf(const char* path, std::string* key) {
    key->clear();
    // Only a plain file is mail: a device named in the index never ends.
    if (!platform::IsPlainFile(path)) return false;
    platform::Stream file = platform::OpenStream(path, "rb");
    if (!file) return false;
    const Crypto& crypto = LoadCrypto();
    std::unique_ptr<EVP_MD_CTX, DigestFree> context(crypto.contextNew());
    if (!context || crypto.init(context.get(), crypto.sha256(), nullptr) != 1) return false;
    static std::vector<unsigned char> piece(kPiece);
    std::size_t n;
    while ((n = std::fread(piece.data(), 1, piece.size(), file.get())) > 0)
        if (crypto.update(context.get(), piece.data(), n) != 1) return false;
    if (std::ferror(file.get())) return false;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (crypto.final(context.get(), digest, &length) != 1) return false;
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
