// The people of a meeting or sales call as the pages see them: the call's
// people task turns the voice book's changes into "interview-people", and a
// merge of two persons relabels the call's lines here at once and on the
// service twice (right away, and 5 s later for the lines that came under
// the old label meanwhile).
//
// Threads: publish_people is the body of one task per call and blocks on
// the book's changes until the voice worker has ended; each merge's relabel
// runs as a task of its own, so the network never holds up the people list.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "call/call_app.h"
#include "call/call_seams.h"
#include "call/call_session.h"

namespace tv::assistant {

struct RelabelLimits {
  // The reply's head, from the request's start.
  std::chrono::milliseconds reply{10'000};
  // The reply's body, after the head.
  std::chrono::milliseconds body{5'000};
};

// Asks the service to rename the speaker label `from` to `to` on every line
// of the running call; the reply's speaker names are applied to the call.
// Never fails to its caller: the first failure of a call is logged once.
void send_relabel(call::CallSession& session, const std::string& from, const std::string& to,
                  const RelabelLimits& limits = {});

class PeopleList final : public call::CallAssistant {
 public:
  explicit PeopleList(RelabelLimits limits = {}) : limits_(limits) {}
  void publish_people(call::CallApp app, std::weak_ptr<call::CallSession> session,
                      std::shared_ptr<call::PeopleUpdates> people) override;

 private:
  RelabelLimits limits_;
};

}  // namespace tv::assistant
