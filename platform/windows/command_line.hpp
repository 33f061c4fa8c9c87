// Command lines in the Windows convention: one text that the started program splits into its
// arguments. Registry values, launchers and installers carry command lines in this form.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// `argument` as one argument of a command line: unchanged when it is not empty and holds no
// space, tab or double quote; otherwise enclosed in double quotes, a double quote inside escaped
// with a backslash and the backslashes in front of a double quote (or of the closing quote) doubled.
std::string quote_windows_argument(std::string_view argument);

// How a double quote inside a quoted argument is written: escaped with a backslash (\"), or
// doubled (""), which the splitter also reads inside quotes and which puts no backslash in front
// of the quote for a reader that takes the quoted text as it stands.
enum class InnerQuote { Escaped, Doubled };

// `argument` enclosed in double quotes, whatever it holds: a double quote inside written as
// `inner` says, the backslashes in front of a double quote (or of the closing quote) doubled.
std::string quote_windows_argument_always(std::string_view argument, InnerQuote inner = InnerQuote::Escaped);

// The arguments joined by single spaces, each quoted by `quote_windows_argument`.
std::string join_windows_command_line(std::span<const std::string> arguments);

// Splits a command line as a started program does. The first argument, the program, ends at the
// next blank, or, when it begins with a double quote, at the next double quote (no escapes in it).
// The others are separated by spaces and tabs outside quotes; 2n backslashes before a double quote
// give n backslashes and the quote opens or closes quoting, 2n+1 give n and a literal quote; other
// backslashes are literal; inside quotes, two double quotes give one literal double quote.
std::vector<std::string> split_windows_command_line(std::string_view command_line);

} // namespace platform
