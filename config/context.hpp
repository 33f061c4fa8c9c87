// The compiled configuration: this executable's build values, which its main hands to start-up,
// and the application context built from them for the shell.
#pragma once

#include <memory>
#include <string_view>

#include "shell/context.hpp"
#include "shell/result.hpp"
#include "src/app/build_values.hpp"

namespace quorvelane_desktop::config {

// The product's identity. A build flavour may carry one of its own (cmake/flavour.cmake reads these
// lines); the running program's is in its application context.
inline constexpr std::string_view kIdentifier = "app.quorvelane.desktop";
inline constexpr std::string_view kProductName = "Quorvelane";
inline constexpr std::string_view kVersion = "0.1.4";
inline constexpr std::string_view kPackageName = "Quorvelane";
inline constexpr std::string_view kSourcePackageName = "quorvelane-desktop";

// This executable's build values (cmake/flavour.cmake generates them for each flavour).
const app::BuildValues& build_values();

// Builds the application context from `values`; `assets` is taken over by it. Fails when one of
// the addresses or the version text does not parse.
shell::Result<shell::Context> build_application_context(const app::BuildValues& values,
                                                        std::unique_ptr<shell::EmbeddedAssets> assets);

} // namespace quorvelane_desktop::config
