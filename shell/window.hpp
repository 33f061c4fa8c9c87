// Windows with one web view each, their builder and their hooks.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/url.hpp"
#include "shell/app.hpp"
#include "shell/context.hpp"
#include "shell/result.hpp"

namespace shell {

struct WindowImpl;

enum class PageLoadState : std::uint8_t { Started, Finished };

struct PageLoadEvent {
    platform::Url url;
    PageLoadState state;
};

struct WindowEvent {
    enum class Kind : std::uint8_t { CloseRequested, Moved, Resized, Focused, Destroyed };
    explicit WindowEvent(Kind kind, bool focused = false) : kind(kind), focused(focused) {}
    Kind kind;
    bool focused = false;

    // Only meaningful for CloseRequested: keeps the window from being destroyed.
    void prevent_close() const { close_prevented_ = true; }
    bool close_prevented() const { return close_prevented_; }

private:
    mutable bool close_prevented_ = false;
};

struct NewWindowFeatures {
    std::optional<int> width;
    std::optional<int> height;
};

enum class NewWindowResponse : std::uint8_t { Deny };

// A top-level window. Handles are cheap copies; every operation may be called from any thread
// and runs on the main thread. Operations on a destroyed window fail.
class Window {
public:
    explicit Window(std::shared_ptr<WindowImpl> impl) : impl_(std::move(impl)) {}

    std::string label() const;
    // The application the window belongs to.
    App app() const;
    Result<void> show() const;
    Result<void> hide() const;
    Result<void> unminimize() const;
    Result<void> set_focus() const;
    Result<bool> is_visible() const;
    Result<bool> is_minimized() const;

    // Replaces the window-event hook. Events are delivered on the main thread.
    void on_window_event(std::function<void(const WindowEvent&)> hook) const;

    // The web views this window holds (one).
    std::vector<Webview> webviews() const;

    const std::shared_ptr<WindowImpl>& impl() const { return impl_; }

private:
    std::shared_ptr<WindowImpl> impl_;
};

// The web view of a window. Same threading rules as Window.
class Webview {
public:
    explicit Webview(std::shared_ptr<WindowImpl> impl) : impl_(std::move(impl)) {}

    std::string label() const;
    Window window() const;
    App app() const;

    // The address of the top-level document as the engine reports it.
    Result<platform::Url> url() const;
    // Whether a navigation of the top-level document has started and its new document is not
    // committed yet (its subresources may still be loading once it is).
    Result<bool> is_navigating() const;
    Result<void> navigate(const platform::Url& url) const;
    // Runs a script in the top-level document; the result is not waited for.
    Result<void> eval(std::string script) const;

    const std::shared_ptr<WindowImpl>& impl() const { return impl_; }

private:
    std::shared_ptr<WindowImpl> impl_;
};

// Builds a window and its web view from a window definition. Main thread only.
class WebviewWindowBuilder {
public:
    static Result<WebviewWindowBuilder> from_config(const App& app, const WindowConfig& config);

    // A script run when a document of the main frame is created, before the page's scripts.
    WebviewWindowBuilder& initialization_script_for_main_only(std::string script);
    // Navigations of the main frame. `allows(address)` answers whether the main frame may go to an
    // address; it must have no side effects, since the engine asks before it says which frame a
    // navigation is for, so the shell asks it for every navigation. The main frame's navigations
    // that it refuses (and those whose address does not parse) are cancelled, where the engine
    // lets the shell know in time before the main frame has sent a request for them, and then
    // handed to `refused(address)` (when the address parses). Frames inside the page are subject
    // to neither: they load as the engine and the page's own policies decide. Main thread.
    WebviewWindowBuilder& on_navigation(std::function<bool(const platform::Url&)> allows,
                                        std::function<void(const platform::Url&)> refused);
    // Called for each request of a new window whose address parses; no window ever opens.
    WebviewWindowBuilder& on_new_window(
        std::function<NewWindowResponse(const platform::Url&, const NewWindowFeatures&)> hook);
    WebviewWindowBuilder& on_page_load(std::function<void(const Webview&, const PageLoadEvent&)> hook);

    Result<Window> build();

private:
    WebviewWindowBuilder(App app, WindowConfig config) : app_(std::move(app)), config_(std::move(config)) {}

    App app_;
    WindowConfig config_;
    std::vector<std::string> scripts_;
    std::function<bool(const platform::Url&)> navigation_allows_;
    std::function<void(const platform::Url&)> navigation_refused_;
    std::function<NewWindowResponse(const platform::Url&, const NewWindowFeatures&)> new_window_;
    std::function<void(const Webview&, const PageLoadEvent&)> page_load_;
};

} // namespace shell
