/*
 * Formats and prints error lines: report_error words a code, then report_refusal prints
 * refusal_line's text.
 */
#include "report.h"

#include "os.h"

std::string
refusal_line(const char *what, const char *file, const char *reason)
{
	// The std::string comes first so that + joins text, not pointers.
	return std::string("error : ") + what + " " + file + ": " + reason + "\n";
}

void
report_refusal(std::FILE *out, const char *what, const char *file, const char *reason)
{
	(void)std::fputs(refusal_line(what, file, reason).c_str(), out);
}

void
report_error(std::FILE *out, const char *what, const char *file, int err)
{
	report_refusal(out, what, file, os_error_text(err));
}
