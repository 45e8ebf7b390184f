// Which framework operations a page may call, and from which windows. The
// grant is fixed at build time and the same for every run. The system's own
// commands are outside it: every page of the program's page scheme may call
// every command. Pages of any other origin get nothing at all; the host
// refuses their messages before this check.
//
// Thread-safety: constant data; any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "runtime/result.h"

namespace tv::port {

struct PageGrant {
  std::span<const std::string_view> window_labels;   // exact, stored order
  std::span<const std::string_view> webview_labels;  // exact, stored order
  std::span<const std::string_view> operations;      // "area:name", 104 in all
};

const PageGrant& page_grant();

// Ok when the window (its one webview carries the same label) may call the
// operation; else the refusal sentence "{op} is not allowed".
Status check_page_operation(std::string_view window_label, std::string_view operation);

// The link-opening rule: "http://" or "https://", "mailto:" or "tel:",
// followed by at least one letter, digit or underscore and at least one
// further character. Anything else (a file path, another scheme) is refused.
bool link_target_allowed(std::string_view target);

}  // namespace tv::port
