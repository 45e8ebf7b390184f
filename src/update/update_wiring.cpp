#include "update/update_wiring.h"

#include "account/token_store.h"
#include "build_config.h"
#include "runtime/clock.h"
#include "runtime/required.h"
#include "runtime/task_pool.h"

namespace tv::update {

namespace {

// The update subsystem with its two reactions: the launch's step starts the
// launch check, the menu's request runs one check on the pool.
class WiredUpdateSubsystem final : public bridge::Subsystem {
 public:
  WiredUpdateSubsystem(std::unique_ptr<UpdateSubsystem> inner, std::shared_ptr<UpdateChecks> checks,
                       TaskPool& pool, Signal<>& launch, Signal<>& menu)
      : inner_(std::move(inner)),
        launch_(launch.connect([inner = inner_.get()] { inner->start_check(); })),
        menu_(menu.connect([&pool, checks = std::move(checks)] {
          pool.post([checks] { checks->check_for_updates_from_menu(); });
        })) {}
  std::string_view name() const override { return inner_->name(); }
  void register_commands(bridge::CommandSink& sink) override { inner_->register_commands(sink); }
  std::vector<bridge::EventDeclaration> events() const override { return inner_->events(); }
  void start() override { inner_->start(); }
  void stop() override { inner_->stop(); }

 private:
  std::unique_ptr<UpdateSubsystem> inner_;
  SignalConnection launch_;
  SignalConnection menu_;
};

}  // namespace

std::unique_ptr<bridge::Subsystem> make_update_subsystem(UpdateDeps deps) {
  TaskPool* pool = required(deps.pool, "the task pool");
  auto updates = required(deps.updates, "the update services");
  auto ports = required(deps.ports, "the desktop ports");
  UpdatePrompts* prompts = required(deps.prompts, "the update prompts");
  auto launch = required(deps.start_update_check, "the update-check start slot");
  auto menu = required(deps.menu_check, "the menu's update check");
  UpdateCheckParts parts;
  parts.clock = required(deps.clock, "the clock");
  parts.updaters = updates->updaters;
  parts.installer = updates->installer;
  parts.load_token = [ports]() -> std::optional<SecretText> {
    auto token = load_auth_token(*ports);
    if (!token || !*token) return std::nullopt;
    return std::move(**token);
  };
  parts.idle = [activities = std::move(deps.activities)] {
    for (const auto& a : activities)
      if (a && a->busy()) return false;
    return true;
  };
  parts.offer_update_restart = [prompts](const std::string& version) {
    prompts->offer_update_restart(version);
  };
  parts.notify = required(std::move(deps.notify), "the notifications");
  // The user waits for this answer: where the desktop shows no
  // notification, the float's menu shows it in a window of its own.
  parts.answer = [prompts](std::string_view title, std::string_view body) {
    prompts->answer_update_check(title, body);
  };
  parts.restart = required(std::move(deps.restart), "the restart into an update");
  // The menu check runs on the pool: the pool's stop at quit ends its
  // requests, so the pool's shutdown never waits on a slow peer.
  parts.stop = pool->stop_token();
  parts.marker = std::move(deps.marker);
  parts.running_version = std::string(build::kAppVersion);
  auto checks = std::make_shared<UpdateChecks>(std::move(parts));
  return std::make_unique<WiredUpdateSubsystem>(
      std::make_unique<UpdateSubsystem>(checks, updates->required), checks, *pool, *launch, *menu);
}

}  // namespace tv::update
