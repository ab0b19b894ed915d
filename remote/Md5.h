#pragma once
// MD5 (RFC 1321), only as git-annex uses it: to name the folders a key's logs lie in. It is no
// check of anything.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

std::array<std::uint8_t, 16> Md5Digest(std::string_view bytes);
std::string Md5Hex(std::string_view bytes);
