// Writing a file whole, so that a reader (another process included) sees the old file or the new
// one and never a part, and a crash leaves one of the two.
#pragma once

#include <string>
#include <string_view>

#include <sys/types.h>

namespace platform {

enum class IfExists { Replace, Fail };

// Writes `text` as the file `name` in `folder`: a hidden temporary file beside it
// (".<name>.XXXXXX"), flushed to the disk, then renamed to the name, and the folder flushed.
// A link under the name is replaced, never what it points to. Returns 0, or the errno of the
// failure (EEXIST when the name is taken and `if_exists` is Fail); nothing is left behind then.
int write_whole_file(const std::string& folder, const std::string& name, std::string_view text, mode_t mode,
                     IfExists if_exists);

} // namespace platform
