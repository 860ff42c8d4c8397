#include "copy_sequence.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

int
next_copy(const char *source, double total, double want, copy_step &step)
{
	if (total >= want)
		return 0;
	++step.index;
	step.text_len = format_index(step.index, step.text);
	if (make_copy_name_from_text(source, step.name, sizeof step.name, step.text,
	                             step.text_len) != 0)
		return -1;
	return 1;
}

void
report_unnamed_copy(std::FILE *out, const char *source, const copy_step &step)
{
	std::fprintf(out, "error : cannot name copy %d of %s: %s\n", step.index, source,
	             std::strerror(ENAMETOOLONG));
}
