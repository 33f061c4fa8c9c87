// Files read and written whole. A write is such that a reader (another process included) sees the
// old file or the new one and never a part, and a crash leaves one of the two.
#pragma once

#include <cstddef>
#include <expected>
#include <limits>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace platform {

inline constexpr std::size_t kNoSizeLimit = std::numeric_limits<std::size_t>::max();

// The rest of what `fd` gives, read to its end (an interrupted read is retried). The errno of a
// failed read, or EFBIG as soon as the text grows past `limit` bytes.
std::expected<std::string, int> read_whole_file(int fd, std::size_t limit = kNoSizeLimit);
// The file at `path`, read to its end: the errno of the failed open or read, or EFBIG past `limit`.
std::expected<std::string, int> read_whole_file(const std::string& path, std::size_t limit = kNoSizeLimit);

enum class IfExists { Replace, Fail };

// Writes `text` as the file `name` in `folder`: a hidden temporary file beside it
// (".<name>.XXXXXX"), flushed to the disk, then renamed to the name, and the folder flushed.
// A link under the name is replaced, never what it points to. Returns 0, or the errno of the
// failure (EEXIST when the name is taken and `if_exists` is Fail); nothing is left behind then.
int write_whole_file(const std::string& folder, const std::string& name, std::string_view text, mode_t mode,
                     IfExists if_exists);

} // namespace platform
