/*
 * Converts between a list of argument strings and one Windows-style command line. Joining quotes
 * an argument only when it is empty or holds a blank or double quote, and writes backslashes so
 * that the splitter reads them back. Splitting reads the program name by a simpler rule than the
 * other arguments.
 */
#include "platform/windows/command_line.hpp"

namespace platform {

std::string quote_windows_argument_always(std::string_view argument, InnerQuote inner) {
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count only in front of a double quote.
        if (c != '"') {
            quoted.append(backslashes, '\\');
            quoted.push_back(c);
        } else if (inner == InnerQuote::Escaped) {
            // A run of n backslashes before a quote becomes 2n+1 backslashes and the quote: a\"b
            // is written "a\\\"b".
            quoted.append(backslashes * 2 + 1, '\\');
            quoted.push_back('"');
        } else {
            quoted.append(backslashes * 2, '\\');
            quoted += "\"\"";
        }
        backslashes = 0;
    }
    quoted.append(backslashes * 2, '\\');
    quoted.push_back('"');
    return quoted;
}

std::string quote_windows_argument(std::string_view argument) {
    // An empty argument falls through and becomes "", so it keeps its place on the line.
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string_view::npos) return std::string(argument);
    return quote_windows_argument_always(argument);
}

std::string join_windows_command_line(std::span<const std::string> arguments) {
    std::string line;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) line.push_back(' ');
        line += quote_windows_argument(arguments[i]);
    }
    return line;
}

std::vector<std::string> split_windows_command_line(std::string_view line) {
    std::vector<std::string> arguments;
    std::size_t at = 0;
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };

    // The program: up to the closing quote when quoted, else up to the first blank.
    if (line.empty()) return arguments;
    std::string program;
    if (line[0] == '"') {
        const std::size_t close = line.find('"', 1);
        program = line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
        // Scanning resumes right after the closing quote, so in "a"b the b starts the next
        // argument.
        at = close == std::string_view::npos ? line.size() : close + 1;
    } else {
        while (at < line.size() && !blank(line[at])) program.push_back(line[at++]);
    }
    arguments.push_back(std::move(program));

    while (true) {
        while (at < line.size() && blank(line[at])) ++at;
        if (at >= line.size()) break;
        std::string argument;
        bool quoted = false;
        while (at < line.size()) {
            const char c = line[at];
            if (c == '\\') {
                std::size_t backslashes = 0;
                while (at < line.size() && line[at] == '\\') ++backslashes, ++at;
                // An even run leaves the quote for the next pass, which toggles quoting; an odd
                // run consumes it as a literal, so \\\" gives \".
                if (at < line.size() && line[at] == '"') {
                    argument.append(backslashes / 2, '\\');
                    if (backslashes % 2 == 1) {
                        argument.push_back('"');
                        ++at;
                    }
                } else {
                    argument.append(backslashes, '\\');
                }
                continue;
            }
            if (c == '"') {
                // While quoted, two quotes give one literal quote and quoting stays on; outside
                // quotes the first quote just opens quoting.
                if (quoted && at + 1 < line.size() && line[at + 1] == '"') {
                    argument.push_back('"');
                    at += 2;
                    continue;
                }
                quoted = !quoted;
                ++at;
                continue;
            }
            if (!quoted && blank(c)) break;
            argument.push_back(c);
            ++at;
        }
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

} // namespace platform
