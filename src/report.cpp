#include "report.h"

#include <cstring>

void
report_error(std::FILE *out, const char *what, const char *file, int err)
{
	std::fprintf(out, "error : %s %s: %s\n", what, file, std::strerror(err));
}
