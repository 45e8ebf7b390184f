/*
 * Turns the pages' JSON operations into update work. A check runs as a posted task and stores what
 * it finds under a new number; an install looks that number up and posts the download, and a close
 * erases it. The page holds only the number, while the updater and the update stay in a map that
 * the calling thread and the tasks share under a mutex. Tasks hold this object through
 * shared_from_this(), so it must already be owned by a shared_ptr when an operation arrives.
 */
#include "update/page_updater.h"

#include <nlohmann/json.hpp>

#include "runtime/log.h"
#include "runtime/required.h"
#include "runtime/strict_json.h"

namespace tv::update {

namespace {

using json::Json;

// Text that does not parse, or is not an object, becomes an empty object. A check then runs
// without extra headers, and an install finds no number and is refused.
Json args_of(const std::string& args_json) {
  auto parsed = json::parse_bounded(args_json);
  return parsed && parsed->is_object() ? *parsed : Json::object();
}

std::optional<std::uint64_t> rid_of(const Json& args) {
  const Json* rid = json::find_member(args, "rid");
  // Only an unsigned JSON integer counts: -1, 1.5 and "1" all give no number.
  if (!rid || !rid->is_number_unsigned()) return std::nullopt;
  return rid->get<std::uint64_t>();
}

}  // namespace

PageUpdater::PageUpdater(std::shared_ptr<Updaters> updaters,
                         std::shared_ptr<UpdateInstaller> installer,
                         std::shared_ptr<port::PageEvents> events, Post post, std::stop_token stop)
    : updaters_(required(std::move(updaters), "the updaters")),
      installer_(required(std::move(installer), "the update installer")),
      events_(required(std::move(events), "the page events")),
      post_(required(std::move(post), "the task pool")),
      stop_(std::move(stop)) {}

bool PageUpdater::handle(const std::string& label, const std::string& op,
                         const std::string& args_json, const port::InvokeReply& reply) {
  if (op == "updater:check") {
    check(args_json, reply);
  } else if (op == "updater:download_and_install") {
    download_and_install(label, args_json, reply);
  } else if (op == "resources:close") {
    auto rid = rid_of(args_of(args_json));
    {
      std::lock_guard lock(mu_);
      // Erasing an unknown number does nothing, and the page is answered "null" either way. An
      // install already under way has its own copy of the offer and is not disturbed.
      if (rid) offers_.erase(*rid);
    }
    reply(std::string("null"));
  } else {
    // No reply is given here; an operation that is not ours is left to the caller.
    return false;
  }
  return true;
}

void PageUpdater::check(const std::string& args_json, const port::InvokeReply& reply) {
  std::vector<http::Header> headers;
  const Json args = args_of(args_json);
  if (const Json* h = json::find_member(args, "headers"); h && h->is_object()) {
    for (const auto& [name, value] : h->items()) {
      // One bad value refuses the whole check at once, before any task is posted.
      if (!value.is_string()) return reply(err("header values must be text"));
      headers.push_back({name, value.get<std::string>()});
    }
  }
  // The lambda is mutable so that the headers can be moved out of it, which means the task can do
  // its work only once.
  post_([self = shared_from_this(), headers = std::move(headers), reply]() mutable {
    // The offer keeps this updater, so its download takes the same stop.
    auto updater = self->updaters_->build(std::move(headers), self->stop_);
    if (!updater) return reply(std::move(updater).take_error());
    // Shared ownership lets the updater outlive this task inside the stored offer.
    std::shared_ptr<Updater> shared = std::move(*updater);
    auto found = shared->check();
    if (!found) return reply(std::move(found).take_error());
    // There are two layers: a failed check was answered above as an error, while a check that
    // found nothing answers "null".
    if (!*found) return reply(std::string("null"));
    const AvailableUpdate& u = **found;
    Json raw = Json::object();
    // If the raw record does not parse to an object, `raw` stays empty, so the page finds an
    // object under rawJson in either case.
    if (auto parsed = json::parse_bounded(u.raw_json); parsed && parsed->is_object()) raw = *parsed;
    Json answer = {{"rid", 0},
                   {"currentVersion", u.current_version},
                   {"version", u.version},
                   {"date", json::value_or_null(u.pub_date)},
                   {"body", json::value_or_null(u.notes)},
                   {"rawJson", std::move(raw)}};
    {
      // The number is taken and the offer stored under one lock, and before the reply, so a page
      // that installs straight away finds its offer. The 0 set above is overwritten here; real
      // numbers start at 1.
      std::lock_guard lock(self->mu_);
      const std::uint64_t rid = self->next_rid_++;
      answer["rid"] = rid;
      self->offers_[rid] = Offer{shared, u};
    }
    reply(json::dump_compact(answer));
  });
}

void PageUpdater::download_and_install(const std::string& label, const std::string& args_json,
                                       const port::InvokeReply& reply) {
  const Json args = args_of(args_json);
  auto rid = rid_of(args);
  std::optional<std::uint64_t> channel;
  if (const Json* on_event = json::find_member(args, "onEvent"); on_event && on_event->is_object())
    if (const Json* id = json::find_member(*on_event, port::kChannelKey);
        id && id->is_number_unsigned())
      channel = id->get<std::uint64_t>();
  std::optional<Offer> offer;
  {
    std::lock_guard lock(mu_);
    // The offer is copied and stays in the map, so the page can try again after a failed download
    // until it closes the number.
    if (auto it = rid ? offers_.find(*rid) : offers_.end(); it != offers_.end()) offer = it->second;
  }
  if (!offer) return reply(err("that update is no longer available"));
  post_([self = shared_from_this(), label, channel, offer = std::move(*offer), reply] {
    auto send = [&](const Json& message) {
      // Without a usable channel the progress is dropped and the install still runs.
      if (channel) self->events_->channel_send(label, *channel, json::dump_compact(message));
    };
    // The callbacks refer to locals of this task, so they must not be called once the task has
    // ended.
    DownloadEvents events;
    events.started = [&](std::optional<std::uint64_t> length) {
      send({{"event", "Started"}, {"data", {{"contentLength", json::value_or_null(length)}}}});
    };
    events.chunk = [&](std::uint64_t n) {
      send({{"event", "Progress"}, {"data", {{"chunkLength", n}}}});
    };
    events.finished = [&] { send({{"event", "Finished"}}); };
    // A refused package (one not signed for this offer, or an update that
    // did not take before) is logged like the checks' own failures.
    auto failed = [&](std::string why) {
      // The log line is built first because the reply moves `why` away.
      append_log_line("[update] the pages' update to v" + offer.update.version + " failed: " + why);
      reply(err(std::move(why)));
    };
    auto package = offer.updater->download(offer.update, events);
    if (!package) return failed(package.error());
    // Both failures return before the parked update is taken, so it stays in place unless this
    // install succeeded.
    if (Status s = self->installer_->install_package(offer.update, **package); !s)
      return failed(s.error());
    // An update the program's own checks parked is older than what is now
    // in place; the restart's quit step must not put it back over it.
    (void)self->installer_->pending().take();
    reply(std::string("null"));
  });
}

}  // namespace tv::update
