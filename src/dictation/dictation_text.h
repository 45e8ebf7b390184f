// Small UTF-8 helpers the dictation texts need: white-space trimming (the
// Unicode white-space characters), counting characters (scalar values) and
// cutting a text after a number of characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tv::dictation {

std::string_view trim_white_space(std::string_view text);
std::size_t count_chars(std::string_view text);
std::string first_chars(std::string_view text, std::size_t n);

}  // namespace tv::dictation
