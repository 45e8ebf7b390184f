// Secrets the host hands to its own pages: made from the system's random
// source and compared without telling by the time taken how much of a guess
// was right. Any thread.
#pragma once

#include <string>
#include <string_view>

namespace tv::port {

// 128 random bits as 32 lower-case hex digits (the process ends when the
// system has no random source: nothing safe can be built without it).
std::string random_key_hex();

// Whether the two texts are equal, comparing every byte whatever the first
// difference.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace tv::port
