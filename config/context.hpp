// The compiled configuration: everything that configures the program, built into the application
// context that start-up hands to the shell.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "platform/base/url.hpp"
#include "shell/context.hpp"
#include "shell/result.hpp"
#include "shell/updater/update.hpp"

namespace quorvelane_desktop::config {

// The product's identity. A build flavour may carry one of its own (cmake/flavour.cmake reads these
// lines); the running program's is in its application context.
inline constexpr std::string_view kIdentifier = "app.quorvelane.desktop";
inline constexpr std::string_view kProductName = "Quorvelane";
inline constexpr std::string_view kVersion = "0.1.4";
inline constexpr std::string_view kPackageName = "Quorvelane";
inline constexpr std::string_view kSourcePackageName = "quorvelane-desktop";

// Builds the application context; `assets` is taken over by it. Fails when one of the compiled
// addresses or the version text does not parse.
shell::Result<shell::Context> build_application_context(std::unique_ptr<shell::EmbeddedAssets> assets);

// The production web origin of this build as the build value writes it.
std::string_view production_web_origin();
// The same, read once as an origin. The build refuses a value that is not an http(s) origin.
const platform::Origin& production_origin();

// The pause between two periodic update checks of this build (1800 seconds in the product).
std::chrono::seconds update_check_interval();

// The update service's limits: its own, unless this build replaces those of the download.
shell::UpdaterOptions updater_options();

} // namespace quorvelane_desktop::config
