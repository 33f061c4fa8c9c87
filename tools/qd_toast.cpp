// The toast-click tool: what the user does in the notification centre, for tests and by hand.
//
//   qd_toast list
//       Lists the recorded toasts of the user, oldest first: id, time, identity, tag, group,
//       launch argument, whether it was suppressed, and its texts (one JSON object a line).
//   qd_toast click [--tag TAG] [--identity ID] [--app-id TEXT | --app-id-utf16 HEX]
//                  [--launch TEXT | --launch-utf16 HEX] [--server-output FILE]
//       Plays a click: calls Activate on the CustomActivator registered for the toast's identity,
//       through the component object model stand-in, which starts the registered server (the
//       program with "-Embedding") when no process has the class. The toast is the latest one
//       recorded (of the identity, with the tag, when given). With --identity and a launch text,
//       no recorded toast is needed. --app-id / --launch change what Activate receives; the
//       -utf16 forms take UTF-16 code units as groups of four hexadecimal digits ("0063D800"), so
//       any sequence, unpaired surrogates included, can be sent. --server-output sends the output
//       of a started server to FILE.
//       Prints "Activate returned 0xXXXXXXXX" and exits 0 once Activate was called (whatever it
//       returned); when the activator cannot be reached, prints why and exits 1 (a server that
//       does not register its class is waited for at most 25 seconds).
//
// Exit status: 0 done, 1 failed, 2 bad usage.
#include <fcntl.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/windows/com/com.hpp"
#include "platform/windows/toast/notification_center.hpp"
#include "platform/windows/toast/toast_activation.hpp"
#include "platform/base/utf16.hpp"

namespace {

namespace com = platform::com;
namespace center = platform::notification_center;

constexpr const char* kUsage =
    "usage: qd_toast list\n"
    "       qd_toast click [--tag TAG] [--identity ID] [--app-id TEXT | --app-id-utf16 HEX]\n"
    "                      [--launch TEXT | --launch-utf16 HEX] [--server-output FILE]\n";

int usage(std::string_view problem) {
    std::cerr << "qd_toast: " << problem << "\n" << kUsage;
    return 2;
}

std::optional<std::u16string> parse_utf16_hex(std::string_view hex) {
    if (hex.size() % 4 != 0) return std::nullopt;
    std::u16string units;
    for (std::size_t i = 0; i < hex.size(); i += 4) {
        unsigned value = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = hex[i + k];
            value <<= 4;
            if (c >= '0' && c <= '9') value |= unsigned(c - '0');
            else if (c >= 'a' && c <= 'f') value |= unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') value |= unsigned(c - 'A' + 10);
            else return std::nullopt;
        }
        units.push_back(char16_t(value));
    }
    return units;
}

int list() {
    auto toasts = center::list();
    if (!toasts) {
        std::cerr << "qd_toast: " << toasts.error() << "\n";
        return 1;
    }
    for (const auto& toast : *toasts) {
        nlohmann::ordered_json line{{"id", toast.id},         {"time", toast.time_ms},   {"identity", toast.identity},
                                    {"tag", toast.tag},       {"group", toast.group},    {"launch", toast.launch},
                                    {"suppressed", toast.suppressed}, {"desktopId", toast.desktop_id},
                                    {"texts", toast.texts}};
        std::cout << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    }
    return 0;
}

int click(const std::map<std::string, std::string>& options) {
    auto option = [&](const char* name) -> std::optional<std::string> {
        auto it = options.find(name);
        return it == options.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    if (option("--app-id") && option("--app-id-utf16")) return usage("--app-id and --app-id-utf16 exclude each other");
    if (option("--launch") && option("--launch-utf16")) return usage("--launch and --launch-utf16 exclude each other");

    std::optional<std::u16string> launch;
    if (auto text = option("--launch")) launch = platform::utf16_from_utf8(*text);
    if (auto hex = option("--launch-utf16")) {
        launch = parse_utf16_hex(*hex);
        if (!launch) return usage("--launch-utf16 takes groups of four hexadecimal digits");
    }
    std::optional<std::u16string> app_id;
    if (auto text = option("--app-id")) app_id = platform::utf16_from_utf8(*text);
    if (auto hex = option("--app-id-utf16")) {
        app_id = parse_utf16_hex(*hex);
        if (!app_id) return usage("--app-id-utf16 takes groups of four hexadecimal digits");
    }

    com::ToastClick toast_click;
    const auto identity = option("--identity");
    if (identity && launch && !option("--tag")) {
        toast_click.activator_identity = *identity;
    } else {
        auto toasts = center::list();
        if (!toasts) {
            std::cerr << "qd_toast: " << toasts.error() << "\n";
            return 1;
        }
        const center::ToastRecord* chosen = nullptr;
        for (const auto& toast : *toasts) {
            if (identity && toast.identity != *identity) continue;
            if (auto tag = option("--tag"); tag && toast.tag != *tag) continue;
            chosen = &toast; // the latest that matches
        }
        if (chosen == nullptr) {
            std::cerr << "qd_toast: no recorded toast matches\n";
            return 1;
        }
        toast_click.activator_identity = chosen->identity;
        if (!launch) launch = platform::utf16_from_utf8(chosen->launch);
    }
    toast_click.app_user_model_id = app_id ? *app_id : platform::utf16_from_utf8(toast_click.activator_identity);
    toast_click.invoked_args = *launch;

    if (auto file = option("--server-output")) {
        const int fd = ::open(file->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) {
            std::perror(("qd_toast: " + *file).c_str());
            return 1;
        }
        com::set_server_output(fd);
    }
    const com::ClickResult result = com::play_toast_click(toast_click);
    if (com::failed(result.reached)) {
        std::cerr << "qd_toast: the activator of \"" << toast_click.activator_identity
                  << "\" could not be reached: " << result.error << "\n";
        return 1;
    }
    std::cout << "Activate returned " << com::hresult_code_text(result.activated) << std::endl;
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage("a command is missing");
    const std::string_view command = argv[1];
    if (command == "list") return argc == 2 ? list() : usage("list takes no options");
    if (command != "click") return usage("unknown command");
    std::map<std::string, std::string> options;
    for (int i = 2; i < argc; i += 2) {
        const std::string name = argv[i];
        static const char* known[] = {"--tag", "--identity", "--app-id", "--app-id-utf16", "--launch", "--launch-utf16",
                                      "--server-output"};
        bool is_known = false;
        for (const char* k : known) is_known = is_known || name == k;
        if (!is_known) return usage("unknown option " + name);
        if (i + 1 >= argc) return usage(name + " needs a value");
        options[name] = argv[i + 1];
    }
    return click(options);
}
