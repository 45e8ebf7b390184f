// What the call's tasks share about their contact with the service: the
// contact-lost state (shown to the pages only when it changes), the speaker
// names the service reports, the end reason of an error status, the one
// word that names a failed request, the call's HTTP client and the sign-in
// token every call request needs.
//
// Threads: any thread; the state changes are atomic swaps, so each change
// is logged and emitted exactly once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "call/call_session.h"
#include "net/http_client.h"
#include "port/ports.h"
#include "runtime/result.h"
#include "runtime/secret_text.h"

namespace tv::call {

inline constexpr std::string_view kSignInFirst = "Sign in to Talvoruna first";

void set_server_connection(CallSession& session, bool lost);
void apply_server_speaker_names(CallSession& session, const json::Json& reply);
std::optional<EndReason> end_reason_for_status(int status);
// "timeout", "connect", "request", "body" or "other".
std::string_view describe_http_error(const http::Reply& reply);
// The builder's headers, 5 s to connect, no overall limit.
Result<http::Client> call_http_client();
// The token stored in the credential store of `ports`, or kSignInFirst (also
// when reading it failed).
Result<SecretText> require_auth_token(port::Ports& ports);

// "{base}/api/interview/sessions/{id}{suffix}" with the id percent-encoded.
std::string call_session_url(std::string_view api_base, std::string_view session_id,
                             std::string_view suffix);

}  // namespace tv::call
