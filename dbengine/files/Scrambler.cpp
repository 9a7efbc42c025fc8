// The keyed, length-preserving scrambler of encrypted tables (a Feistel network over HMAC and
// AES-CTR), applied in place to each buffer before it is written and after it is read.
#include "dbengine/files/Scrambler.h"

#include "dbengine/base/EngineErrors.h"

#include <algorithm>
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace vorn {

namespace {

// Even and odd rounds alternate the half they change, so four rounds change each half twice. Data
// already scrambled can only be read back with the same count.
constexpr int Rounds = 4;
constexpr size_t BlockSize = 64; // of SHA-256

[[noreturn]] void CryptoFailure() {
    // A library that fails here fails alike for every table: no table to name.
    RaiseEngineError(CELLAR_OSUNKNOWN, {}, {}, {}, {}, {}, {}, "table scrambler: crypto library failure");
}

// Fetched once: the implicit fetch behind EVP_sha256() and friends costs more than a small
// buffer's whole transformation.
const EVP_MD* Sha256() {
    // The static is set on the first call and kept for the life of the process. A failed fetch is
    // kept as well, so every later call fails too.
    static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (md == nullptr) CryptoFailure();
    return md;
}

const EVP_CIPHER* AesCtr() {
    static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CTR", nullptr);
    if (cipher == nullptr) CryptoFailure();
    return cipher;
}

std::shared_ptr<evp_md_ctx_st> NewDigest() {
    std::shared_ptr<evp_md_ctx_st> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex2(ctx.get(), Sha256(), nullptr) != 1) CryptoFailure();
    return ctx;
}

using TDigestPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Finalising a digest uses up its state. Working on a copy leaves the stored m_inner and m_outer
// ready for the next seed.
TDigestPtr CopyOf(const std::shared_ptr<evp_md_ctx_st>& source) {
    TDigestPtr ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_MD_CTX_copy_ex(ctx.get(), source.get()) != 1) CryptoFailure();
    return ctx;
}

} // namespace

// Hashes the key to 32 bytes, pads it with zeros to one block and feeds the two HMAC pads into
// m_inner and m_outer. RoundSeed then starts from these states instead of hashing the pads again
// for each round.
TScrambler::TScrambler(std::span<const uint8_t> key) {
    uint8_t block[BlockSize] = {};
    unsigned int length = 0;
    static const uint8_t empty = 0;
    // An empty span may carry a null pointer, so a valid address is passed with length 0.
    if (EVP_Digest(key.empty() ? &empty : key.data(), key.size(), block, &length, Sha256(), nullptr) != 1)
        CryptoFailure();
    uint8_t pad[BlockSize];
    m_inner = NewDigest();
    for (size_t i = 0; i < BlockSize; ++i)
        pad[i] = block[i] ^ 0x36;
    if (EVP_DigestUpdate(m_inner.get(), pad, BlockSize) != 1) CryptoFailure();
    m_outer = NewDigest();
    for (size_t i = 0; i < BlockSize; ++i)
        pad[i] = block[i] ^ 0x5C;
    if (EVP_DigestUpdate(m_outer.get(), pad, BlockSize) != 1) CryptoFailure();
    // OPENSSL_cleanse is used because a compiler may drop a plain memset of arrays that are not
    // read again.
    OPENSSL_cleanse(block, sizeof block);
    OPENSSL_cleanse(pad, sizeof pad);
}

TScrambler::TScrambler(std::string_view key)
    : TScrambler(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(key.data()), key.size())) {}

// HMAC(key, "vorn-scrambl" | setting (4 bytes, little-endian) | round | half).
void TScrambler::RoundSeed(int round, uint32_t setting, const uint8_t* half, size_t length,
                           uint8_t seed[32]) const {
    // Twelve letters, then the setting in bytes 12 to 15 and the round in byte 16. A setting of
    // 0x01020304 is laid down as 04 03 02 01 on any platform.
    uint8_t label[17] = {'v', 'o', 'r', 'n', '-', 's', 'c', 'r', 'a', 'm', 'b', 'l'};
    for (int b = 0; b < 4; ++b)
        label[12 + b] = uint8_t(setting >> (8 * b));
    label[16] = uint8_t(round);
    uint8_t inner[32];
    unsigned int n = 0;
    TDigestPtr ctx = CopyOf(m_inner);
    if (EVP_DigestUpdate(ctx.get(), label, sizeof label) != 1 ||
        (length != 0 && EVP_DigestUpdate(ctx.get(), half, length) != 1) ||
        EVP_DigestFinal_ex(ctx.get(), inner, &n) != 1)
        CryptoFailure();
    // The outer hash over the inner digest completes the HMAC; its 32 bytes serve as the AES-256
    // key of the round.
    ctx = CopyOf(m_outer);
    if (EVP_DigestUpdate(ctx.get(), inner, sizeof inner) != 1 || EVP_DigestFinal_ex(ctx.get(), seed, &n) != 1)
        CryptoFailure();
}

// Each round XORs one half with a keystream derived from the other half, which stays unchanged.
// Repeating a round therefore undoes it, and running the rounds as 3, 2, 1, 0 reverses 0, 1, 2, 3.
void TScrambler::Crypt(uint8_t* data, size_t length, uint32_t setting, bool forward) const {
    if (length == 0) return;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> cipher(EVP_CIPHER_CTX_new(),
                                                                           EVP_CIPHER_CTX_free);
    if (!cipher) CryptoFailure();
    // With an odd length the right half is the longer one: 7 bytes split into 3 and 4.
    size_t leftLength = length / 2;
    size_t rightLength = length - leftLength;
    uint8_t* left = data;
    uint8_t* right = data + leftLength;
    static const uint8_t iv[16] = {};
    uint8_t seed[32];
    for (int step = 0; step < Rounds; ++step) {
        int round = forward ? step : Rounds - 1 - step;
        // Even rounds mix the left half into the right one, odd rounds the other way.
        const uint8_t* source = round % 2 == 0 ? left : right;
        size_t sourceLength = round % 2 == 0 ? leftLength : rightLength;
        uint8_t* target = round % 2 == 0 ? right : left;
        size_t targetLength = round % 2 == 0 ? rightLength : leftLength;
        // A one-byte buffer has an empty left half, so its odd rounds have nothing to change.
        if (targetLength == 0) continue;
        RoundSeed(round, setting, source, sourceLength, seed);
        // Setting the new key also restarts the counter. Encryption serves both directions, since
        // CTR mode only XORs the keystream in.
        if (EVP_EncryptInit_ex2(cipher.get(), AesCtr(), seed, iv, nullptr) != 1) CryptoFailure();
        size_t done = 0;
        while (done < targetLength) {
            // The library takes the length as an int, so a larger half goes in slices of at most 1
            // GiB. The counter runs on between slices, so the slicing does not alter the result.
            int slice = static_cast<int>(std::min<size_t>(targetLength - done, size_t(1) << 30));
            int outLength = 0;
            if (EVP_EncryptUpdate(cipher.get(), target + done, &outLength, target + done, slice) != 1 ||
                outLength != slice)
                CryptoFailure();
            done += size_t(slice);
        }
    }
    OPENSSL_cleanse(seed, sizeof seed);
}

void TScrambler::ScrambleBuffer(void* buffer, size_t length, uint32_t setting) const {
    Crypt(static_cast<uint8_t*>(buffer), length, setting, true);
}

// Needs the same length and setting as the scrambling call. The length fixes where the halves
// meet, so part of a buffer cannot be restored alone.
void TScrambler::UnscrambleBuffer(void* buffer, size_t length, uint32_t setting) const {
    Crypt(static_cast<uint8_t*>(buffer), length, setting, false);
}

} // namespace vorn
