// The shell's web process extension, loaded by the engine into every web process of the
// application. It sees what the shell cannot: which frame a request belongs to. A navigation of
// the main frame to an address that the shell refused is sent to the stopped address instead, so
// that the main frame sends no request for it; frames inside the page are left alone. See
// shell/main_frame_navigation.hpp.
#include <webkit2/webkit-web-extension.h>

#include <optional>
#include <string>

#include "shell/main_frame_navigation.hpp"

namespace {

using shell::main_frame::AddressList;

// The refused addresses of one page. Main thread of the web process only.
struct PageState {
    AddressList refused;
};

std::optional<std::string_view> header(WebKitURIRequest* request, const char* name) {
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    if (headers == nullptr) return std::nullopt;
    const char* value = soup_message_headers_get_one(headers, name);
    if (value == nullptr) return std::nullopt;
    return std::string_view(value);
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirected_response,
                         gpointer data) {
    auto* state = static_cast<PageState*>(data);
    const char* address = webkit_uri_request_get_uri(request);
    const char* page_address = webkit_web_page_get_uri(page);
    if (address == nullptr || page_address == nullptr || !state->refused.contains(address)) return FALSE;
    std::optional<std::string_view> redirected_from;
    if (redirected_response != nullptr) {
        const char* from = webkit_uri_response_get_uri(redirected_response);
        redirected_from = std::string_view(from != nullptr ? from : "");
    }
    if (!shell::main_frame::is_main_frame_document_request(address, redirected_from, page_address,
                                                           header(request, "Sec-Fetch-Dest")))
        return FALSE;
    const auto refused = state->refused.take(address);
    webkit_uri_request_set_uri(request, shell::main_frame::stopped_address(*refused).c_str());
    return FALSE;
}

gboolean on_user_message(WebKitWebPage*, WebKitUserMessage* message, gpointer data) {
    if (shell::main_frame::kRefusedMessage != webkit_user_message_get_name(message)) return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) return TRUE;
    static_cast<PageState*>(data)->refused.add(g_variant_get_string(parameters, nullptr));
    return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    auto* state = new PageState;
    g_object_set_data_full(G_OBJECT(page), "quorvelane-main-frame-guard", state,
                           [](gpointer data) { delete static_cast<PageState*>(data); });
    g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), state);
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), state);
}

} // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
