// The events the cloud recordings send to the pages.
#pragma once

#include "bridge/page_events.h"

namespace tv::cloud {

// The cloud state of recordings changed (a copy reached the account); the
// recordings page reloads its lists, whatever the payload.
inline constexpr bridge::Event<bridge::Null> kCloudAudioChangedEvent{"cloud-audio-changed"};

}  // namespace tv::cloud
