#pragma once

#include <cstdio>
#include <string>

// Returns the line "error : WHAT FILE: REASON", with its newline.
std::string refusal_line(const char *what, const char *file, const char *reason);

// Prints refusal_line's line on out.
void report_refusal(std::FILE *out, const char *what, const char *file, const char *reason);

// Prints report_refusal's line with os_error_text(err) as the reason.
void report_error(std::FILE *out, const char *what, const char *file, int err);
