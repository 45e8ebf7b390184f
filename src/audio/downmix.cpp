/*
 * Holds the two instantiations that the header declares extern.
 */
#include "audio/downmix.h"

namespace tv::audio {

template class MonoFrames<float>;
template class MonoFrames<std::int16_t>;

}  // namespace tv::audio
