// The registration's steps with the start of the server thread given from outside, so that the
// steps can be exercised without a running application.
#pragma once

#include <functional>
#include <future>
#include <string>

#include "platform/windows/com/com_base.hpp"
#include "shell/result.hpp"

namespace quorvelane_desktop::notifications {

// Starts the server thread with the sending end of its start report.
using ServerStarter =
    std::function<void(std::promise<shell::Result<void>> report, std::string identifier, platform::com::CLSID clsid)>;

shell::Result<void> register_activation(const std::string& identifier, const std::string& display,
                                        const ServerStarter& start_server);

} // namespace quorvelane_desktop::notifications
