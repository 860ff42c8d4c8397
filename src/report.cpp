#include "report.h"

#include <cstring>

void
report_refusal(std::FILE *out, const char *what, const char *file, const char *reason)
{
	std::fprintf(out, "error : %s %s: %s\n", what, file, reason);
}

void
report_error(std::FILE *out, const char *what, const char *file, int err)
{
	report_refusal(out, what, file, std::strerror(err));
}
