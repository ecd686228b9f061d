// A system error in the system's own words, without the full stop or line
// end some systems add, for a log line or a message to the far relay.
#pragma once

#include <string>
#include <system_error>

std::string ErrorText(std::error_code error);
