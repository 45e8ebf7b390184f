/*
 * Keeps a group's count of work and the thread-local pointer to the calling thread's group. Member
 * sets that pointer and holds one unit of work, which IdleWait gives back while the thread waits.
 * wait_idle() sleeps until the count falls to zero.
 */
#include "runtime/activity.h"

namespace tv {

namespace {
thread_local ActivityGroup* t_group = nullptr;
}

ActivityGroup* ActivityGroup::current() { return t_group; }

ActivityGroup::Member::Member(ActivityGroup* group) : group_(group), previous_(t_group) {
  if (group_) group_->add_work();
  t_group = group_;
}

ActivityGroup::Member::Member(ActivityGroup* group, Adopt) : group_(group), previous_(t_group) {
  t_group = group_;
}

ActivityGroup::Member::~Member() {
  // Restoring the earlier group lets memberships nest, provided they end in reverse order on the
  // same thread.
  t_group = previous_;
  if (group_) group_->finish_work();
}

void ActivityGroup::add_work() {
  std::lock_guard lock(mu_);
  ++work_;
}

void ActivityGroup::finish_work() {
  bool now_idle;
  {
    std::lock_guard lock(mu_);
    now_idle = --work_ <= 0;
  }
  if (now_idle) idle_cv_.notify_all();
}

bool ActivityGroup::idle() const {
  std::lock_guard lock(mu_);
  return work_ <= 0;
}

bool ActivityGroup::wait_idle(std::chrono::nanoseconds limit) const {
  std::unique_lock lock(mu_);
  return idle_cv_.wait_for(lock, limit, [this] { return work_ <= 0; });
}

IdleWait::IdleWait() : group_(t_group) {
  if (!group_) return;
  waiting_.store(true);
  group_->finish_work();
}

IdleWait::IdleWait(Later) : group_(t_group) {}

IdleWait::~IdleWait() {
  // The exchange lets one caller only take the unit back, so wake() followed by this destructor
  // adds one, not two.
  if (group_ && waiting_.exchange(false)) group_->add_work();
}

void IdleWait::wake() {
  if (group_ && waiting_.exchange(false)) group_->add_work();
}

void IdleWait::rearm() {
  if (group_ && !waiting_.exchange(true)) group_->finish_work();
}

}  // namespace tv
