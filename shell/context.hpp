// The application context: the compiled configuration and the data that start-up hands to the
// shell when it builds the application. Built once, immutable afterwards, readable from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/semver.hpp"
#include "platform/base/url.hpp"
#include "shell/acl/acl.hpp"

namespace shell {

// Where a window's web view starts: a page of the application ("index.html" by default), which
// with a remote front-end address stands for that address itself, or an external address.
struct WebviewUrl {
    std::variant<std::string, platform::Url> target = std::string("index.html");
};

// One window definition. Defaults are the shell's own.
struct WindowConfig {
    std::string label;
    std::string title = "Quorvelane desktop shell";
    WebviewUrl url;
    double width = 800.0;
    double height = 600.0;
    std::optional<double> min_width;
    std::optional<double> min_height;
    bool create = true;
    bool center = false;
    bool visible = true;
    bool drag_drop_enabled = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorations = true;
    bool focus = true;
    bool devtools = false;
};

struct SecurityConfig {
    std::optional<std::string> csp;     // none: the shell adds no content-security policy
    std::optional<std::string> dev_csp;
    bool freeze_prototype = false;
};

struct AppSection {
    std::vector<WindowConfig> windows;
    SecurityConfig security;
};

// Where the front end comes from: an address, a local folder or a list of files.
struct FrontendDist {
    struct Folder { std::string path; };
    struct Files { std::vector<std::string> paths; };
    std::variant<platform::Url, Folder, Files> value;
};

struct BuildSection {
    std::optional<platform::Url> dev_url;
    std::optional<FrontendDist> frontend_dist;
};

struct PackagingSection {
    std::vector<std::string> icons;
};

struct AppConfig {
    std::string identifier;
    std::optional<std::string> product_name;
    std::optional<std::string> version;
    std::optional<std::string> main_binary_name;
    std::optional<std::string> schema;
    AppSection app;
    BuildSection build;
    PackagingSection bundle;
    std::map<std::string, nlohmann::ordered_json> plugins; // service name -> its settings
};

struct PackageInfo {
    std::string name;
    platform::Version version;
    std::string authors;
    std::string description;
    std::string crate_name;
};

// An RGBA image: 4 bytes per pixel, rows from the top.
struct Image {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The shell's view of content embedded in the program.
class AssetProvider {
public:
    virtual ~AssetProvider() = default;
    virtual std::optional<std::span<const std::uint8_t>> get(std::string_view path) const = 0;
    virtual std::span<const std::string> global_csp_hashes() const = 0;
    virtual std::span<const std::string> page_csp_hashes(std::string_view page) const = 0;
};

// The three tables of embedded files and content-security hashes.
class EmbeddedAssets final : public AssetProvider {
public:
    std::map<std::string, std::vector<std::uint8_t>, std::less<>> files;
    std::vector<std::string> global_hashes;
    std::map<std::string, std::vector<std::string>, std::less<>> page_hashes;

    std::optional<std::span<const std::uint8_t>> get(std::string_view path) const override;
    std::span<const std::string> global_csp_hashes() const override { return global_hashes; }
    std::span<const std::string> page_csp_hashes(std::string_view page) const override;
};

struct Context {
    AppConfig config;
    std::unique_ptr<AssetProvider> assets;
    std::optional<Image> default_window_icon;
    // Renders the default window icon again. The context is built before the toolkit opens the
    // display, so the icon above has the size known then; the shell renders it again at the
    // display's size once the display is open. Absent, or giving nothing, keeps the icon above.
    std::function<std::optional<Image>()> render_default_window_icon;
    std::optional<Image> app_icon;  // absent
    std::optional<Image> tray_icon; // absent
    PackageInfo package_info;
    PermissionData permissions;
    std::vector<std::string> service_scripts; // page scripts of the services: none
};

} // namespace shell
