// The events the history sends to the pages.
#pragma once

#include "bridge/page_events.h"

namespace tv {

// The history's entries changed (a sync brought or marked some).
inline constexpr bridge::Event<bridge::Null> kHistoryChangedEvent{"history-changed"};

}  // namespace tv
