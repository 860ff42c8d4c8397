#include "copy_sequence.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

int
next_copy(const char *source, double total, double want, copy_step &step)
{
	if (total >= want)
		return 0;
	return name_copy(source, step.index + 1, step) == 0 ? 1 : -1;
}

int
name_copy(const char *source, int index, copy_step &step)
{
	step.index = index;
	step.text_len = format_index(index, step.text);
	return make_copy_name_from_text(source, step.name, sizeof step.name, step.text,
	                                step.text_len);
}

void
report_unnamed_copy(std::FILE *out, const char *source, const copy_step &step)
{
	std::fprintf(out, "error : cannot name copy %d of %s: %s\n", step.index, source,
	             std::strerror(ENAMETOOLONG));
}
