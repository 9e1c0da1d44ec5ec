/*
 * Computes SHA-256 through the platform's library: CNG's BCrypt calls on Windows and OpenSSL's EVP
 * interface elsewhere, each behind a private CState that CSha256 owns through FState. Update hands
 * non-empty pieces to CState::Add. Finish marks the state finished and then has CState::Final
 * write the 32-byte digest, so any later Update or Finish throws std::logic_error. A library
 * failure throws std::runtime_error naming the call, and HexText turns a digest into text.
 */
#include "files/Sha256.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <stdexcept>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <bcrypt.h>
#else
#include <openssl/err.h>
#include <openssl/evp.h>
#endif

namespace quorral {

#ifdef _WIN32

namespace {

[[noreturn]] void Fail(const char* call, NTSTATUS status)
{
    char code[16];
    // The status is written as 0x followed by eight zero-padded upper-case hex digits.
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
    throw std::runtime_error(std::string("SHA-256: ") + call + " failed with status " + code);
}

void Check(NTSTATUS status, const char* call)
{
    if (!BCRYPT_SUCCESS(status)) {
        Fail(call, status);
    }
}

struct CAlgorithmCloser
{
    void operator()(void* algorithm) const { BCryptCloseAlgorithmProvider(algorithm, 0); }
};
struct CHashDestroyer
{
    void operator()(void* hash) const { BCryptDestroyHash(hash); }
};

} // namespace

struct CSha256::CState
{
    CState()
    {
        BCRYPT_ALG_HANDLE algorithm = nullptr;
        Check(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0),
              "BCryptOpenAlgorithmProvider");
        Algorithm.reset(algorithm);
        // Without a buffer of ours, the system keeps the hash object itself (Windows 7 and later).
        BCRYPT_HASH_HANDLE hash = nullptr;
        Check(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0), "BCryptCreateHash");
        Hash.reset(hash);
    }

    void Add(const unsigned char* data, std::size_t size)
    {
        // The length is a ULONG: a larger piece goes in parts.
        do {
            // Each part is at most ULONG's maximum, and the remainder goes round again. The
            // do-while would run once even for zero, but Update only calls with a size above zero.
            const auto part =
                static_cast<ULONG>(std::min<std::size_t>(size, std::numeric_limits<ULONG>::max()));
            Check(BCryptHashData(Hash.get(), const_cast<PUCHAR>(data), part, 0), "BCryptHashData");
            data += part;
            size -= part;
        } while (size > 0);
    }

    void Final(CDigest& digest)
    {
        Check(BCryptFinishHash(Hash.get(), digest.data(), static_cast<ULONG>(digest.size()), 0),
              "BCryptFinishHash");
    }

    // The hash goes before the provider it was made from.
    std::unique_ptr<void, CAlgorithmCloser> Algorithm;
    std::unique_ptr<void, CHashDestroyer> Hash;
    bool Finished = false;
};

#else

namespace {

[[noreturn]] void Fail(const char* call)
{
    std::string text = std::string("SHA-256: OpenSSL's ") + call + " failed";
    // Only the earliest queued error code is described; ERR_clear_error drops whatever else is
    // queued.
    if (const unsigned long code = ERR_get_error(); code != 0) {
        char reason[256];
        ERR_error_string_n(code, reason, sizeof reason);
        text += std::string(": ") + reason;
    }
    // The queue is the thread's: what is left of it would be blamed on the next caller.
    ERR_clear_error();
    throw std::runtime_error(text);
}

struct CContextFree
{
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

} // namespace

struct CSha256::CState
{
    CState() : Context(EVP_MD_CTX_new())
    {
        if (!Context) {
            Fail("EVP_MD_CTX_new");
        }
        if (EVP_DigestInit_ex(Context.get(), EVP_sha256(), nullptr) != 1) {
            Fail("EVP_DigestInit_ex");
        }
    }

    void Add(const unsigned char* data, std::size_t size)
    {
        if (EVP_DigestUpdate(Context.get(), data, size) != 1) {
            Fail("EVP_DigestUpdate");
        }
    }

    void Final(CDigest& digest)
    {
        unsigned int length = 0;
        // A length other than the array's 32 also counts as failure, so a partly filled digest is
        // never returned.
        if (EVP_DigestFinal_ex(Context.get(), digest.data(), &length) != 1 || length != digest.size()) {
            Fail("EVP_DigestFinal_ex");
        }
    }

    std::unique_ptr<EVP_MD_CTX, CContextFree> Context;
    bool Finished = false;
};

#endif

// The state opens the library's SHA-256 context at once, so construction itself throws
// std::runtime_error when the library refuses.
CSha256::CSha256() : FState(std::make_unique<CState>())
{}

CSha256::~CSha256() = default;

void CSha256::Update(const void* data, std::size_t size)
{
    // Neither library promises what more data after the digest would do.
    if (FState->Finished) {
        throw std::logic_error("SHA-256: data after the digest was taken");
    }
    // Empty pieces are skipped, so a null pointer with size zero never reaches either library.
    if (size > 0) {
        FState->Add(static_cast<const unsigned char*>(data), size);
    }
}

CSha256::CDigest CSha256::Finish()
{
    if (FState->Finished) {
        throw std::logic_error("SHA-256: the digest was taken already");
    }
    // Set before Final runs: if Final throws, the object still refuses any further Update or
    // Finish.
    FState->Finished = true;
    CDigest digest{};
    FState->Final(digest);
    return digest;
}

std::string HexText(const CSha256::CDigest& digest)
{
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * digest.size());
    for (const std::uint8_t byte : digest) {
        // The high nibble comes first, then the low one, so 0xA5 becomes "a5".
        text += Digits[byte >> 4];
        text += Digits[byte & 0x0f];
    }
    return text;
}

} // namespace quorral
