// What the sync pass brings down from the account: one page of the account's
// history, read strictly from the reply (a wrongly typed value anywhere
// refuses the whole page), and its merge into the local list, where the
// account's deletions reach this computer, entries made elsewhere join the
// list, and local entries the account already holds are marked synced.
//
// Plain functions on data the caller owns; the merge does no file work. A
// page may list far more entries than the history keeps, so the merge is
// worked out from the page first (PageMerge, without the history lock) and
// then applied to the list under the lock at a cost that does not grow with
// the page.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/stored_records.h"
#include "runtime/result.h"
#include "runtime/strict_json.h"

namespace tv {

// One entry as the account lists it.
struct RemoteEntry {
  std::string id;
  std::string text;
  std::optional<std::string> raw_text;
  double duration_secs = 0;
  std::string language;
  bool recovered = false;
  std::uint64_t created_at_ms = 0;
  std::optional<std::string> device_name;
  bool deleted = false;
  bool operator==(const RemoteEntry&) const = default;
};

struct Page {
  std::vector<RemoteEntry> entries;
  std::uint64_t next_since_ms = 0;
  bool has_more = false;
};

// Reads a page from a parsed reply: an object, or an array of the values in
// declaration order. Absent keys take their defaults; null where the value
// is required, a value of another type, or a `created_at_ms` /
// `next_since_ms` that is not a whole number in the unsigned 64-bit range
// refuses the page; unknown keys are ignored. Errors: "missing field `id`",
// and otherwise texts in the manner of "invalid type: null, expected a
// string". A stop requested while the entries are read ends the reading
// with the error "stopped".
Result<Page> read_history_page(const json::Json& value, std::stop_token stop = {});

// Folds the page's entries, in order, into `local`: a deleted entry removes
// every local entry with its id; an id awaiting its delete, or outside the
// id rule, is dropped; a known id is marked synced; a new one is appended.
// When something was appended the list is sorted by timestamp (stable) and
// cut to the newest 1000. True when anything was removed, marked or added.
// Linear in the sizes of the list and the page.
bool merge_remote_page(std::vector<HistoryEntry>& local, std::vector<RemoteEntry> entries,
                       const std::vector<std::string>& pending_deletes);

// merge_remote_page in two steps: the constructor folds the page by id
// (linear in its length, plus sorting its new entries by age) and apply()
// folds the result into a list at a cost of the list's length and the
// kept number of entries, however long the page was. apply() gives the
// list and the result merge_remote_page gives for the same page.
class PageMerge {
 public:
  // A stop requested while the page is folded leaves it unfinished
  // (stopped() is true), and apply() then changes nothing.
  PageMerge(std::vector<RemoteEntry> entries, const std::vector<std::string>& pending_deletes,
            std::stop_token stop = {});
  PageMerge(const PageMerge&) = delete;
  PageMerge& operator=(const PageMerge&) = delete;

  bool stopped() const { return stopped_; }

  // Folds the page into `local`; true when anything was removed, marked or
  // added. May be applied to several lists.
  bool apply(std::vector<HistoryEntry>& local) const;

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // What the page says about one id, in its order of listings.
  struct IdFold {
    bool deleted = false;  // listed as deleted at least once
    // Listed as not deleted before its first deleted listing (or at all).
    bool listed_before_delete = false;
    // The listing that would add the id to a list: the first one after the
    // last deleted listing, or without any, the first of all (added only
    // when the list does not hold the id). kNone: nothing can be added.
    std::size_t candidate = kNone;
  };
  // An entry the page may add: its place in the page and its age.
  struct Candidate {
    std::uint64_t key = 0;    // the history ordering key (whole seconds)
    std::size_t listing = 0;  // index into entries_
    bool only_if_absent = false;
  };

  std::vector<RemoteEntry> entries_;
  // Keys view the ids in entries_, which never change after the fold.
  std::unordered_map<std::string_view, IdFold> ids_;
  std::vector<Candidate> newest_first_;  // by key, then by place in the page
  std::size_t ids_listed_before_delete_ = 0;
  bool any_listed_after_delete_ = false;
  bool stopped_ = false;
};

}  // namespace tv
