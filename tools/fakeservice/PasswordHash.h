// Password hashing for the local service's members file: PBKDF2 with HMAC-SHA-256 and a random
// salt per member, so the file never holds a password in the clear.
//
// Threads: pure functions; RandomBytes reads the kernel's generator.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace fakeservice {

using Sha256Digest = std::array<uint8_t, 32>;

Sha256Digest Sha256(const void* data, std::size_t size);

// PBKDF2-HMAC-SHA-256 with one 32-byte output block.
Sha256Digest Pbkdf2Sha256(const std::string& password, const std::string& salt, uint32_t iterations);

// Bytes from the kernel's generator (getrandom).
std::string RandomBytes(std::size_t count);

std::string ToHex(const std::string& bytes);
// Empty when the text is not an even number of hex digits.
std::string FromHex(const std::string& hex);

// Comparison whose time does not depend on where the texts differ.
bool ConstantTimeEqual(const std::string& a, const std::string& b);

} // namespace fakeservice
