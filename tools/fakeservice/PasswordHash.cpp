/*
 * Builds password hashing in layers: Sha256State digests a byte stream, HmacSha256 runs it twice
 * with a padded key, and Pbkdf2Sha256 chains HMACs to make each guess at a password slow. The hex
 * helpers carry raw salts and digests through a text file, and RandomBytes supplies the salts.
 * Apart from the kernel's generator no state is shared between calls, as each digest has a
 * Sha256State of its own.
 */
#include "tools/fakeservice/PasswordHash.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace fakeservice {

namespace {

// One constant for each round of Compress. They are part of SHA-256; a single changed bit would
// make the stored hashes fail to match.
constexpr uint32_t kRound[64]
    = {0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must be 1 to 31, since a shift by 32 is undefined for a 32-bit value. The calls here use 2 to
// 25.
uint32_t Rotr(uint32_t x, int n)
{
    return (x >> n) | (x << (32 - n));
}

// Good for one message: any number of Update calls, then Finish once. Finish pads through the same
// buffer and does not reset the state, so a second message needs a new object.
class Sha256State {
public:
    void Update(const uint8_t* data, std::size_t size)
    {
        m_total += size;
        while (size > 0) {
            // Takes what still fits in the block. With 60 bytes waiting and 10 given, 4 complete
            // the block, Compress runs, and the other 6 start the next one.
            std::size_t take = std::min(size, sizeof m_block - m_used);
            std::memcpy(m_block + m_used, data, take);
            m_used += take;
            data += take;
            size -= take;
            if (m_used == sizeof m_block) {
                Compress();
                m_used = 0;
            }
        }
    }

    Sha256Digest Finish()
    {
        // Read before the padding, because Update adds the padding bytes to m_total too.
        uint64_t bits = m_total * 8;
        uint8_t pad = 0x80;
        Update(&pad, 1);
        uint8_t zero = 0;
        // Leaves exactly 8 bytes for the length. A 3-byte message gets 0x80 at offset 3 and zeros
        // up to 55. With 60 bytes waiting, the 0x80 and three zeros fill that block, and the zeros
        // run on through 56 bytes of another.
        while (m_used != 56)
            Update(&zero, 1);
        uint8_t length[8];
        for (int n = 0; n < 8; ++n)
            length[n] = static_cast<uint8_t>(bits >> (56 - 8 * n));
        Update(length, 8);
        Sha256Digest out;
        // Digest words go out high byte first, whatever the machine's byte order.
        for (int n = 0; n < 8; ++n) {
            for (int k = 0; k < 4; ++k)
                out[4 * n + k] = static_cast<uint8_t>(m_h[n] >> (24 - 8 * k));
        }
        return out;
    }

private:
    // Mixes the full m_block into m_h. The first 16 words are the block read as big-endian
    // numbers; the other 48 are derived from earlier words. The sums rely on uint32_t wrapping at
    // 32 bits.
    void Compress()
    {
        uint32_t w[64];
        for (int n = 0; n < 16; ++n) {
            w[n] = static_cast<uint32_t>(m_block[4 * n]) << 24
                | static_cast<uint32_t>(m_block[4 * n + 1]) << 16
                | static_cast<uint32_t>(m_block[4 * n + 2]) << 8 | m_block[4 * n + 3];
        }
        for (int n = 16; n < 64; ++n) {
            uint32_t s0 = Rotr(w[n - 15], 7) ^ Rotr(w[n - 15], 18) ^ (w[n - 15] >> 3);
            uint32_t s1 = Rotr(w[n - 2], 17) ^ Rotr(w[n - 2], 19) ^ (w[n - 2] >> 10);
            w[n] = w[n - 16] + s0 + w[n - 7] + s1;
        }
        uint32_t a = m_h[0], b = m_h[1], c = m_h[2], d = m_h[3], e = m_h[4], f = m_h[5], g = m_h[6],
                 h = m_h[7];
        for (int n = 0; n < 64; ++n) {
            uint32_t t1
                = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[n] + w[n];
            uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // The old state is added to the result, not replaced by it, which keeps the step from
        // being run backwards.
        m_h[0] += a;
        m_h[1] += b;
        m_h[2] += c;
        m_h[3] += d;
        m_h[4] += e;
        m_h[5] += f;
        m_h[6] += g;
        m_h[7] += h;
    }

    uint32_t m_h[8]
        = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    uint8_t m_block[64] = {};
    // Bytes waiting in m_block; below 64 whenever Update returns.
    std::size_t m_used = 0;
    uint64_t m_total = 0;
};

// Digests the inner pad and the data, then the outer pad and that digest.
Sha256Digest HmacSha256(const std::string& key, const uint8_t* data, std::size_t size)
{
    uint8_t block[64] = {};
    // A key over 64 bytes is replaced by its 32-byte digest. A shorter one is filled up with the
    // zeros the array starts with.
    if (key.size() > sizeof block) {
        Sha256Digest digest = Sha256(key.data(), key.size());
        std::memcpy(block, digest.data(), digest.size());
    } else {
        std::memcpy(block, key.data(), key.size());
    }
    uint8_t inner[64], outer[64];
    for (int n = 0; n < 64; ++n) {
        inner[n] = block[n] ^ 0x36;
        outer[n] = block[n] ^ 0x5c;
    }
    Sha256State first;
    first.Update(inner, sizeof inner);
    first.Update(data, size);
    Sha256Digest innerDigest = first.Finish();
    Sha256State second;
    second.Update(outer, sizeof outer);
    second.Update(innerDigest.data(), innerDigest.size());
    return second.Finish();
}

} // namespace

Sha256Digest Sha256(const void* data, std::size_t size)
{
    Sha256State state;
    state.Update(static_cast<const uint8_t*>(data), size);
    return state.Finish();
}

// Each HMAC takes the previous one's output as its data, and the results are XORed together.
Sha256Digest Pbkdf2Sha256(const std::string& password, const std::string& salt, uint32_t iterations)
{
    std::string first = salt;
    // The block number 1 as four big-endian bytes. The length is given because the text starts
    // with zero bytes, at which a plain append would stop.
    first.append("\0\0\0\1", 4);
    Sha256Digest u = HmacSha256(password, reinterpret_cast<const uint8_t*>(first.data()), first.size());
    Sha256Digest out = u;
    // Starts at 1 because the HMAC above is the first iteration: a count of 2000 makes 1999 passes
    // here.
    for (uint32_t round = 1; round < iterations; ++round) {
        u = HmacSha256(password, u.data(), u.size());
        for (std::size_t n = 0; n < out.size(); ++n)
            out[n] ^= u[n];
    }
    return out;
}

// Throws when the kernel gives no bytes. Members calls it before it alters a stored record, so the
// exception leaves the list unchanged.
std::string RandomBytes(std::size_t count)
{
    std::string out(count, '\0');
    std::size_t got = 0;
    while (got < count) {
        ssize_t n = getrandom(out.data() + got, count - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error("getrandom failed");
        }
        // getrandom may return fewer bytes than asked, so the loop goes on from where it stopped.
        got += static_cast<std::size_t>(n);
    }
    return out;
}

std::string ToHex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Unsigned, because a negative char shifted right would index before the table. Byte 0xAB
    // gives "ab".
    for (unsigned char ch : bytes) {
        out += digits[ch >> 4];
        out += digits[ch & 15];
    }
    return out;
}

// Takes capitals as well. An empty text also gives an empty result, so a caller that needs bytes
// must test for that, as Parse does with the salt.
std::string FromHex(const std::string& hex)
{
    auto value = [](char ch) -> int {
        if (ch >= '0' && ch <= '9')
            return ch - '0';
        if (ch >= 'a' && ch <= 'f')
            return ch - 'a' + 10;
        if (ch >= 'A' && ch <= 'F')
            return ch - 'A' + 10;
        return -1;
    };
    if (hex.size() % 2)
        return {};
    std::string out;
    for (std::size_t n = 0; n < hex.size(); n += 2) {
        int hi = value(hex[n]), lo = value(hex[n + 1]);
        if (hi < 0 || lo < 0)
            return {};
        out += static_cast<char>(hi << 4 | lo);
    }
    return out;
}

// Only differing lengths end it early. For equal lengths it gathers the differences of all bytes
// and looks at the sum once.
bool ConstantTimeEqual(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (std::size_t n = 0; n < a.size(); ++n)
        diff |= static_cast<unsigned char>(a[n] ^ b[n]);
    return diff == 0;
}

} // namespace fakeservice
