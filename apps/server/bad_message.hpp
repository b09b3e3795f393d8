#pragma once
// The text of the error that answers a client message the service cannot read. It names what
// is wrong and never lists the message types the service knows: a client reads such a list as
// a sign of an older service.

#include <string>
#include <string_view>

namespace orvanel_server {

// `text` is the message as received, `reason` what the protocol reader said about it.
std::string bad_message_error(std::string_view text, std::string_view reason);

}  // namespace orvanel_server
