// Which key of the settings table fills which field of a run's settings:
// the headless relay reads and prints a run's settings through this list.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "platform/ip_address.h"
#include "relay/start_request.h"
#include "settings/setting_keys.h"

// By the field's type: a duration is whole seconds in the file. The encode
// mode, from two boxes or one option, is read apart.
using RunField =
    std::variant<int StartRequest::*, std::size_t StartRequest::*, std::string StartRequest::*,
                 std::chrono::milliseconds StartRequest::*, net::IpAddress StartRequest::*,
                 std::vector<net::IpRange> StartRequest::*, SendProxy StartRequest::*>;
struct RunFieldKey {
    Setting setting;
    RunField field;
};
inline const std::array<RunFieldKey, 14> kRunFields = {{
    {Setting::LocalListenPort, &StartRequest::localPort},
    {Setting::ConnectionLimit, &StartRequest::connectionLimit},
    {Setting::DestAddr, &StartRequest::targetText},
    {Setting::DestPort, &StartRequest::targetPort},
    {Setting::BindAddr, &StartRequest::bindAddress},
    {Setting::AllowFrom, &StartRequest::allowFrom},
    {Setting::ClientsPerAddress, &StartRequest::clientsPerAddress},
    {Setting::Buffer, &StartRequest::chunkSize},
    {Setting::ConnectTimeout, &StartRequest::connectTimeout},
    {Setting::IdleTimeout, &StartRequest::idleTimeout},
    {Setting::FirstByteTimeout, &StartRequest::firstByteTimeout},
    {Setting::AcceptProxyFrom, &StartRequest::acceptProxyFrom},
    {Setting::SendProxy, &StartRequest::sendProxy},
    {Setting::ResumeTimeout, &StartRequest::resumeTimeout},
}};
