/*
 * Wraps a shared handle in a getter that looks up the host anew on each call.
 */
#include "app/app_handle.h"

namespace tv::app {

WindowHostGetter window_host_getter(std::shared_ptr<const AppHandle> handle) {
  return [handle = std::move(handle)] { return handle ? handle->window_host() : nullptr; };
}

}  // namespace tv::app
