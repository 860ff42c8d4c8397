#pragma once

#include <cstdio>

// Returns the length in bytes of the file behind stream, found by seeking to its end, or 0
// when stream is null, or -1 (errno set) when either move or the position query fails: a
// failed move leaves the position where it was, which is no length.  The stream is left at
// its start.  The result is wide enough to show lengths the caller must refuse.
long long get_file_size(std::FILE *stream);
