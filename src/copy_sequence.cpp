#include "copy_sequence.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

int
next_copy(const char *source, double total, double want, copy_step &step)
{
	if (total >= want)
		return 0;
	++step.index;
	if (make_copy_name(source, step.name, sizeof step.name, step.index) != 0)
		return -1;
	// An int has at most 11 characters: the text always fits.
	step.text_len = static_cast<std::size_t>(
	    std::to_chars(step.text, step.text + sizeof step.text - 1, step.index).ptr - step.text);
	step.text[step.text_len] = '\0';
	return 1;
}

void
report_unnamed_copy(std::FILE *out, const char *source, const copy_step &step)
{
	std::fprintf(out, "error : cannot name copy %d of %s: %s\n", step.index, source,
	             std::strerror(ENAMETOOLONG));
}
