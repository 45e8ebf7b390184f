/*
 * Gives the user's sentence for each gate reason; the real held dictation borrows these texts too,
 * so both show the same words.
 */
#include "dictation/dictation_seams.h"

namespace tv::dictation {

std::string NoHeldDictation::held_reason_text(GateReason reason) const {
  switch (reason) {
    case GateReason::Offline:
      return "Couldn't reach Talvoruna. Tap the button or press Fn to retry.";
    case GateReason::Server:
      return "Talvoruna had a problem. Tap the button or press Fn to retry.";
    case GateReason::SignIn:
      return "Not logged in. Sign in, then tap the button to send it.";
    case GateReason::Upgrade:
      return "Talvoruna refused this recording. Tap the button to send it.";
  }
  // Reached only with a value outside the listed reasons.
  return {};
}

}  // namespace tv::dictation
