#pragma once

#include <cstdio>

// Prints "error : WHAT FILE: REASON" on out, the reason being strerror(err).
void report_error(std::FILE *out, const char *what, const char *file, int err);
