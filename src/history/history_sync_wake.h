// The wake-up signal of the history sync loop, in a header of its own so
// that the settings commands can raise it without the history store.
#pragma once

#include "runtime/wake_signal.h"

namespace tv {

// Raised by a newly saved history entry, a queued delete or clear,
// sync_history_now and the settings save that turns history sync on; only
// the sync loop waits on it. At most one wake-up stays pending.
WakeSignal& history_sync_wake();

}  // namespace tv
