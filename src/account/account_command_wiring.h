// Wires the account commands into the page-command dispatcher: the signed-in
// account, the stored token and its marker, sign-out, the browser sign-in
// link, and the service's usage counters and announcements.
#pragma once

namespace tv::app {
class CommandRegistry;
}

namespace tv {

// get_user_info, logout, save_auth_token, get_auth_token,
// has_auth_token_marker, get_usage, list_announcements and begin_sign_in.
void register_account_commands(app::CommandRegistry& registry);

}  // namespace tv
