#pragma once

#include <cstdio>

// Prints "error : WHAT FILE: REASON" on out.
void report_refusal(std::FILE *out, const char *what, const char *file, const char *reason);

// Prints report_refusal's line with strerror(err) as the reason.
void report_error(std::FILE *out, const char *what, const char *file, int err);
