// A secret of 128 random bits as 32 lower-case hex digits, from the
// system's random source (the process ends when it has none: nothing safe
// can be built without it). Any thread.
#pragma once

#include <string>

namespace tv::port {

std::string random_key_hex();

}  // namespace tv::port
