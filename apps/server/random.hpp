#pragma once
// Unpredictable values from the operating system's generator (OpenSSL's RAND_bytes).

#include <cstdint>
#include <string>

namespace orvanel_server {

std::uint64_t random_u64();

// 128 random bits as 32 lower-case hexadecimal digits: session ids nobody can guess.
std::string random_token();

}  // namespace orvanel_server
