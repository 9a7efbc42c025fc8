// The key of an encrypted table: derivation from the password, the stored salt and verifier,
// and the scrambling of each file's bytes at their offsets.
#include "dbengine/files/TableCipher.h"

#include "dbengine/base/EngineErrors.h"
#include "platform/os/OsSync.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstring>
#include <list>
#include <memory>

namespace vorn {

namespace {

// The two sizes together fill the 16 bytes of the password area: the code below finds the verifier
// at area + SaltSize, bytes 8 to 15.
constexpr size_t SaltSize = 8;
constexpr size_t VerifierSize = 8;
constexpr size_t MaxPasswordBytes = PasswordCapacity;
constexpr size_t CacheCapacity = 32;

[[noreturn]] void CryptoFailure() {
    // A library that fails here fails alike for every table: no table to name.
    RaiseEngineError(CELLAR_OSUNKNOWN, {}, {}, {}, {}, {}, {}, "table cipher: crypto library failure");
}

// Uses the master key as the HMAC key and the label as the message, so different labels give
// unrelated outputs. The label texts are as fixed as the file format: changing one changes its
// key, and existing tables could no longer be read.
void Label(const uint8_t master[32], std::string_view label, uint8_t out[32]) {
    unsigned int n = 0;
    if (HMAC(EVP_sha256(), master, 32, reinterpret_cast<const uint8_t*>(label.data()), label.size(), out,
             &n) == nullptr ||
        n != 32)
        CryptoFailure();
}

void DeriveMaster(std::string_view password, const uint8_t* salt, uint8_t master[32]) {
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt, SaltSize,
                          TTableCipher::KdfIterations, EVP_sha256(), 32, master) != 1)
        CryptoFailure();
}

// Keeps the first 8 of the 32 bytes. The verifier has a label of its own, so what the header
// stores is not a piece of any file's key.
void Verifier(const uint8_t master[32], uint8_t out[VerifierSize]) {
    uint8_t full[32];
    Label(master, "vorn-table-verifier", full);
    std::memcpy(out, full, VerifierSize);
    OPENSSL_cleanse(full, sizeof full);
}

// Keys derived in this process, looked up by the password area and a digest of the password,
// so that reopening a table does not pay for the derivation again.
struct TCacheEntry {
    TTableCipher::TPasswordArea Area;
    uint8_t PasswordDigest[32];
    // Shared with the callers: dropping an entry leaves the cipher alive for whoever still holds
    // it.
    std::shared_ptr<const TTableCipher> Cipher;
};

TMutex CacheLock;
std::list<TCacheEntry> CacheEntries GUARDED_BY(CacheLock);

std::list<TCacheEntry>& Cache() REQUIRES(CacheLock) {
    return CacheEntries;
}

void PasswordDigest(std::string_view password, const TTableCipher::TPasswordArea& area, uint8_t out[32]) {
    // Salted with the area so that the cache never holds a plain digest of the password alone.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned int n = 0;
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), area.data(), area.size()) != 1 ||
        EVP_DigestUpdate(ctx.get(), password.data(), password.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), out, &n) != 1 || n != 32)
        CryptoFailure();
}

// A hit moves to the front, which keeps the list in order of last use. The splice relinks the node
// without copying it, and the pointer is copied out while the lock is still held.
std::shared_ptr<const TTableCipher> FindCached(const uint8_t digest[32],
                                               const TTableCipher::TPasswordArea& area) {
    TMutexGuard guard(CacheLock);
    for (auto it = Cache().begin(); it != Cache().end(); ++it) {
        if (it->Area == area && CRYPTO_memcmp(it->PasswordDigest, digest, 32) == 0) {
            Cache().splice(Cache().begin(), Cache(), it);
            return Cache().front().Cipher;
        }
    }
    return nullptr;
}

// With 32 entries held, a 33rd pushes out the one at the back, the least recently used. Two
// threads that both missed may add the same key twice; the lookup takes the first match, and
// either serves.
void AddCached(const uint8_t digest[32], const std::shared_ptr<const TTableCipher>& cipher) {
    TMutexGuard guard(CacheLock);
    TCacheEntry e{cipher->PasswordArea(), {}, cipher};
    std::memcpy(e.PasswordDigest, digest, 32);
    Cache().push_front(std::move(e));
    if (Cache().size() > CacheCapacity) Cache().pop_back();
}

std::array<uint8_t, 32> KindKey(const uint8_t master[32], std::string_view label) {
    std::array<uint8_t, 32> key;
    Label(master, label, key.data());
    return key;
}

} // namespace

// The area is copied here, so it must already hold both salt and verifier. The master key itself
// is not kept, only the scramblers made from its labelled keys.
TTableCipher::TTableCipher(const uint8_t master[32], const TPasswordArea& area)
    : m_area(area), m_data(KindKey(master, "vorn-table-data")), m_index(KindKey(master, "vorn-table-index")),
      m_blob(KindKey(master, "vorn-table-blob")) {}

std::shared_ptr<const TTableCipher> TTableCipher::CreateForPassword(std::string_view password,
                                                                    TPasswordArea& area) {
    if (password.size() > MaxPasswordBytes) password = password.substr(0, MaxPasswordBytes);
    area.fill(0);
    if (RAND_bytes(area.data(), SaltSize) != 1) CryptoFailure();
    uint8_t master[32];
    DeriveMaster(password, area.data(), master);
    // Needs the salt in place, and must come before the cipher is built and the digest taken: both
    // take in the whole area.
    Verifier(master, area.data() + SaltSize);
    std::shared_ptr<const TTableCipher> cipher(new TTableCipher(master, area));
    OPENSSL_cleanse(master, sizeof master);
    uint8_t digest[32];
    PasswordDigest(password, area, digest);
    AddCached(digest, cipher);
    return cipher;
}

std::shared_ptr<const TTableCipher> TTableCipher::Unlock(std::string_view password,
                                                         const TPasswordArea& area) {
    if (password.size() > MaxPasswordBytes) return nullptr;
    uint8_t digest[32];
    PasswordDigest(password, area, digest);
    // A hit needs no verifier check: entries are added only for a newly made key or after the
    // check below has passed.
    if (auto cached = FindCached(digest, area)) return cached;
    uint8_t master[32];
    DeriveMaster(password, area.data(), master);
    uint8_t check[VerifierSize];
    Verifier(master, check);
    // The comparison takes the same time wherever the bytes differ. A mismatch is not cached, so
    // trying the same wrong password again costs a full derivation.
    if (CRYPTO_memcmp(check, area.data() + SaltSize, VerifierSize) != 0) {
        OPENSSL_cleanse(master, sizeof master);
        return nullptr;
    }
    std::shared_ptr<const TTableCipher> cipher(new TTableCipher(master, area));
    OPENSSL_cleanse(master, sizeof master);
    AddCached(digest, cipher);
    return cipher;
}

const TScrambler& TTableCipher::For(TTableFileKind kind) const {
    switch (kind) {
    case TTableFileKind::Index:
        return m_index;
    case TTableFileKind::Blob:
        return m_blob;
    default:
        return m_data;
    }
}

// Undoing this needs the same kind, start offset and length: a 200-byte record written at offset
// 512 cannot be unscrambled as two 100-byte halves, because each byte depends on the whole buffer.
void TTableCipher::ScrambleAt(TTableFileKind kind, uint64_t fileOffset, void* buffer, size_t length) const {
    For(kind).ScrambleBuffer(buffer, length, static_cast<uint32_t>(fileOffset));
}

void TTableCipher::UnscrambleAt(TTableFileKind kind, uint64_t fileOffset, void* buffer, size_t length) const {
    For(kind).UnscrambleBuffer(buffer, length, static_cast<uint32_t>(fileOffset));
}

} // namespace vorn
