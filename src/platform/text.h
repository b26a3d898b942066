#pragma once

// Unicode text helpers over UTF-8 strings. Texts from outside may hold invalid UTF-8; every
// function here treats each maximal invalid subsequence as one U+FFFD, as `lossy` writes it.

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

// Whether the bytes are well-formed UTF-8.
bool valid_utf8(std::string_view bytes);

// Whether a byte continues a UTF-8 sequence (10xxxxxx) rather than starting one.
bool continuation_byte(char c);

// The bytes as UTF-8, each maximal invalid subsequence replaced by U+FFFD.
std::string lossy(std::string_view bytes);

// Full Unicode lower-casing in the root locale (one character may become several; final sigma
// follows its context).
std::string lowercase(std::string_view utf8);

// The text without the Unicode White_Space characters at either end.
std::string_view trim(std::string_view utf8);

// Number of Unicode scalar values (an invalid subsequence counts as one).
std::size_t scalar_count(std::string_view utf8);

// The longest prefix that holds at most `count` scalar values; never cuts inside a character.
std::string_view first_scalars(std::string_view utf8, std::size_t count);

}  // namespace text
