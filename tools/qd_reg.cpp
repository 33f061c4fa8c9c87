// The administrator's registry tool, for setting up a machine and for tests. Unlike the program
// it may write the machine root (it goes through the registry's administrator entry point).
//
//   qd_reg set          <HKCU|HKLM> <key path> <value name> <sz|expand_sz|binary|dword> <data>
//   qd_reg delete-value <HKCU|HKLM> <key path> <value name>
//   qd_reg query        <HKCU|HKLM> <key path> <value name>
//   qd_reg delete-key   <HKCU|HKLM> <key path>
//
// Data: text for sz and expand_sz (stored as UTF-16 with its NUL), hex digits for binary ("" for
// none), a number for dword (decimal, or hex after 0x; stored little-endian). query prints the
// type and the stored bytes in hex: "dword 01000000". A value name "" is the key's default value;
// delete-key removes the key with everything under it.
//
// Exit status: 0 done, 1 the registry refused (its message on standard error), 2 bad usage.
#include "platform/windows/registry/registry.hpp"
#include "platform/base/system_error.hpp"

#include <charconv>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace reg = platform::registry;

constexpr const char* kUsage =
    "usage: qd_reg set <HKCU|HKLM> <key path> <value name> <sz|expand_sz|binary|dword> <data>\n"
    "       qd_reg delete-value <HKCU|HKLM> <key path> <value name>\n"
    "       qd_reg query <HKCU|HKLM> <key path> <value name>\n"
    "       qd_reg delete-key <HKCU|HKLM> <key path>\n";

int usage(std::string_view problem) {
    std::cerr << "qd_reg: " << problem << "\n" << kUsage;
    return 2;
}

int refused(reg::Status status) {
    std::cerr << "qd_reg: " << platform::os_error_text(static_cast<std::int32_t>(status)) << "\n";
    return 1;
}

std::optional<reg::Root> parse_root(std::string_view text) {
    if (text == "HKCU" || text == "HKEY_CURRENT_USER") return reg::Root::CurrentUser;
    if (text == "HKLM" || text == "HKEY_LOCAL_MACHINE") return reg::Root::LocalMachine;
    return std::nullopt;
}

std::optional<reg::ValueType> parse_type(std::string_view text) {
    if (text == "sz") return reg::ValueType::Sz;
    if (text == "expand_sz") return reg::ValueType::ExpandSz;
    if (text == "binary") return reg::ValueType::Binary;
    if (text == "dword") return reg::ValueType::Dword;
    return std::nullopt;
}

std::string_view type_name(reg::ValueType type) {
    switch (type) {
    case reg::ValueType::Sz: return "sz";
    case reg::ValueType::ExpandSz: return "expand_sz";
    case reg::ValueType::Binary: return "binary";
    case reg::ValueType::Dword: return "dword";
    }
    return "unknown";
}

std::optional<std::vector<std::uint8_t>> parse_hex(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        std::uint8_t byte = 0;
        const auto [end, error] = std::from_chars(text.data() + i, text.data() + i + 2, byte, 16);
        if (error != std::errc() || end != text.data() + i + 2) return std::nullopt;
        out.push_back(byte);
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> parse_dword(std::string_view text) {
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
        base = 16;
    }
    std::uint32_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return std::vector<std::uint8_t>{static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8),
                                     static_cast<std::uint8_t>(number >> 16), static_cast<std::uint8_t>(number >> 24)};
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const auto byte : bytes) {
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.empty()) return usage("no command");
    const std::string_view command = args[0];
    const std::size_t wanted = command == "set" ? 6 : command == "delete-key" ? 3
                             : command == "delete-value" || command == "query" ? 4 : 0;
    if (wanted == 0) return usage("unknown command '" + std::string(command) + "'");
    if (args.size() != wanted) return usage("wrong number of arguments for " + std::string(command));
    const auto root = parse_root(args[1]);
    if (!root) return usage("unknown root '" + std::string(args[1]) + "'");
    const std::string_view path = args[2];

    if (command == "delete-key") {
        const auto done = reg::admin::delete_key(*root, path);
        return done ? 0 : refused(done.error());
    }
    const std::string_view name = args[3];
    if (command == "delete-value") {
        const auto done = reg::admin::delete_value(*root, path, name);
        return done ? 0 : refused(done.error());
    }
    if (command == "query") {
        // Reading needs no administrator: the same call as the program's.
        const auto key = reg::Key::open(*root, path, reg::KeyRead);
        if (!key) return refused(key.error());
        const auto value = key->query_value(name);
        if (!value) return refused(value.error());
        std::cout << type_name(value->type) << ' ' << hex(value->data) << '\n';
        return 0;
    }
    const auto type = parse_type(args[4]);
    if (!type) return usage("unknown type '" + std::string(args[4]) + "'");
    std::optional<std::vector<std::uint8_t>> data;
    switch (*type) {
    case reg::ValueType::Sz:
    case reg::ValueType::ExpandSz: data = reg::utf16_value(args[5]); break;
    case reg::ValueType::Binary: data = parse_hex(args[5]); break;
    case reg::ValueType::Dword: data = parse_dword(args[5]); break;
    }
    if (!data) return usage("data '" + std::string(args[5]) + "' does not fit the type " + std::string(args[4]));
    const auto done = reg::admin::set_value(*root, path, name, *type, *data);
    return done ? 0 : refused(done.error());
}
