// The version rules of the updates: which offered version counts as newer,
// and which counts as required (a higher major.minor).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tv::update {

// (major, minor) of a version text: white space trimmed, leading lower-case
// "v"s dropped, then the first two parts between full stops, each a whole
// unsigned 64-bit decimal (digits, one leading "+" allowed). Anything after
// the second part is ignored. "2.12.2" gives (2, 12), "v2.13.0-beta" (2, 13);
// "3", "2.x" and "2.13-beta" give nothing.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_major_minor(std::string_view version);

// Whether `offered` is a strictly newer semantic version than `running`
// (major.minor.patch with an optional pre-release, which ranks below the
// release; a leading "v" is allowed, build metadata is ignored). A text
// that is not such a version is never newer.
bool is_newer_version(std::string_view offered, std::string_view running);

// Whether an update from `running` to `offered` is required: both give a
// (major, minor) and the offered one is greater.
bool is_required_update(std::string_view offered, std::string_view running);

// The version a package's signed trusted comment names. A release is signed
// with the comment "talvoruna {version}", which minisign may follow with a
// tab and fields of its own; any other comment names no version.
std::optional<std::string> signed_package_version(std::string_view trusted_comment);

}  // namespace tv::update
