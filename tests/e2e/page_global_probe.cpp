// Loads one address in a bare web view that carries the program's initialization script for a
// given home address, so a test can see what documents on other origins get. Runs until killed.
//
//   page_global_probe <home-address> <page-address>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

#include "src/main/setup.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: page_global_probe <home-address> <page-address>\n");
        return 2;
    }
    auto home = platform::Url::parse(argv[1]);
    if (!home || !gtk_init_check(nullptr, nullptr)) return 1;
    const std::string script = quorvelane_desktop::main::initialization_script(*home);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[2]);
    gtk_widget_show_all(window);
    gtk_main();
}
