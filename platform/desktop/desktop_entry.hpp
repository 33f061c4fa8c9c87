// Desktop entry files as the XDG Desktop Entry rules define them: the string escapes of their
// values, the quoting of the Exec key, and a file that can be read, changed key by key and written
// back with everything else in it left as it was.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::desktop_entry {

// The escapes of a string value: "\\" for a backslash, "\n", "\t", "\r" for those controls, and
// "\s" for a space at the start. Other control characters have no escape: the caller keeps them out.
std::string escape_string(std::string_view text);
// The value's text, or nothing when it holds an escape the rules do not know or a lone backslash
// at the end.
std::optional<std::string> unescape_string(std::string_view value);

// One Exec argument: as it is when it holds no reserved character, otherwise in double quotes with
// '"', '`', '$' and '\' escaped by a backslash; an empty argument is "". A '%' becomes "%%" either way.
std::string quote_exec_argument(std::string_view argument);
// The arguments quoted and joined by single spaces (the program first).
std::string join_exec(std::span<const std::string> arguments);

// What the field codes of an Exec value stand for when the entry is started without files or URLs
// (as at sign-in): %f %F %u %U %d %D %n %N %v %m give nothing, %i gives "--icon" and the icon as two
// arguments when there is an icon, %c the name, %k the entry's location, %% a percent sign.
struct LaunchDetails {
    std::string name;
    std::optional<std::string> icon;
    std::string location;
};

// Splits an Exec value (string escapes already undone) into the arguments a launcher starts, with
// no shell: blanks separate arguments outside quotes; double quotes keep everything but their four
// backslash escapes ('"', '`', '$', '\'); single quotes keep everything; an unquoted backslash takes
// the next character as it is. Nothing when a quote is left open or no program remains.
std::optional<std::vector<std::string>> split_exec(std::string_view exec, const LaunchDetails& details);

// A desktop entry file. Keys are read and changed in its "Desktop Entry" group only; comments,
// other groups, translations and unknown keys stay as they were, line for line.
class File {
public:
    // Reads the text; nothing when it is not a well-formed entry: not UTF-8, a line that is neither a
    // comment, a group header nor a key, a key outside a group, a group or a "Desktop Entry" key
    // given twice, or no "Desktop Entry" group.
    static std::optional<File> parse(std::string_view text);
    // A new entry with only its "Desktop Entry" group.
    static File empty();

    // The key's value as it stands in the file (escapes not undone), or nothing when absent.
    std::optional<std::string_view> raw(std::string_view key) const;
    // The value with its escapes undone; nothing when absent or badly escaped.
    std::optional<std::string> string(std::string_view key) const;
    // A boolean value: "true" or "1", "false" or "0"; nothing when absent or anything else.
    std::optional<bool> boolean(std::string_view key) const;

    // Sets the key to the value as it is to be written (already escaped); a new key goes after the
    // group's last key. Tells whether the file changed.
    bool set_raw(std::string_view key, std::string_view value);
    bool set_string(std::string_view key, std::string_view text) { return set_raw(key, escape_string(text)); }
    // Removes the key; tells whether it was there.
    bool remove(std::string_view key);

    // The whole file, ending with a line feed.
    std::string text() const;

private:
    struct Line {
        std::string text;        // as read, without its line feed
        bool entry_key = false;  // a key line of the "Desktop Entry" group
        std::string key;         // the key of a key line of that group
        std::string value;       // its value, as written
    };
    std::optional<std::size_t> find(std::string_view key) const;

    std::vector<Line> lines_;
    std::size_t last_key_ = 0;  // the line after the group's last key line (or its header)
};

} // namespace platform::desktop_entry
