#pragma once

// Reading whole files with a bound, and the system's error texts in the form
// the program prints them.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/error/error.h"

namespace tarnwick::file {

// The C library's text for errnum with its first letter in lower case
// ("no such file or directory"), the form every system error is shown in.
std::string ErrnoText(int errnum);

// OP + " " + PATH + ": " + ErrnoText(errnum), e.g. "open /x: permission denied".
Error PathError(std::string_view op, std::string_view path, int errnum);

// Sentinels the errors of ReadFile wrap, so callers can tell the cases apart
// with Error::Is while the text stays "open PATH: no such file or directory".
const Error& ErrNotExist();
const Error& ErrTooLarge();

// The default bound: far above any file a command reads, small enough that
// /dev/zero or an endless FIFO fails fast instead of exhausting memory.
inline constexpr std::size_t kDefaultLimit = 64u << 20;

// The whole file, byte for byte, read until end of file. More than limit
// bytes fail (without reading further) with an error that Is(ErrTooLarge):
// "read PATH: file is too large"; callers put their own limit text instead. Open failures read
// "open PATH: reason" and Is(ErrNotExist) when the file is missing.
Result<std::string> ReadFile(const std::string& path, std::size_t limit = kDefaultLimit);

// The same over an open descriptor (standard input, a pipe); name stands for
// PATH in the error texts. The descriptor is not closed.
Result<std::string> ReadAll(int fd, std::string_view name, std::size_t limit = kDefaultLimit);

// Writes all of data to fd, going on after an interrupted or partial write.
// 0 when everything went, else the errno of the write that failed (EIO for
// one that wrote nothing), which errno then holds too.
int WriteAll(int fd, std::string_view data);

}  // namespace tarnwick::file
