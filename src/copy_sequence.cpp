#include "copy_sequence.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "name_text.h"

int
next_copy(const sample_name &n, double total, double want, copy_step &step)
{
	if (total >= want)
		return 0;
	return name_copy(n, step.index + 1, step) == 0 ? 1 : -1;
}

int
name_copy(const sample_name &n, int index, copy_step &step)
{
	step.index = index;
	step.text_len = format_index(index, step.text);
	return make_copy_name_from_text(n, step.name, sizeof step.name, step.text, step.text_len);
}

long long
last_copy_index(std::int32_t sample_size, double want)
{
	// In whole bytes: the total is a whole number, so it reaches want when it reaches
	// want's ceiling, and integer division stays exact where a double quotient may not.
	auto goal = static_cast<long long>(std::ceil(want));
	long long total = sample_size;
	long long done = 0;
	// The copies with digits digits in their index: first to 10 * first - 1.
	for (long long digits = 1, first = 1; total < goal; ++digits, first *= 10) {
		long long each = sample_size + digits;
		long long group = 9 * first;
		long long need = (goal - total + each - 1) / each;
		if (need <= group)
			return done + need;
		total += group * each;
		done += group;
	}
	return done;
}

bool
names_fit(const sample_name &n, long long last, std::FILE *out, std::size_t extra)
{
	char name[NAME_BUFFER_SIZE];
	const long name_max = n.rules.name_max;
	for (long long index = 1; index <= last; index *= 10) {
		if (make_copy_name(n, name, sizeof name, index) != 0) {
			report_unnamed_copy(out, n, index);
			return false;
		}
		// Found here, not after the copies with fewer digits have been written.
		if (name_max > 0 && name_units(name + n.leaf, n.rules.utf16) + extra >
		                        static_cast<std::size_t>(name_max)) {
			std::string temp = extra == 0 ? ""
			                              : ", and a copy's temporary name is " +
			                                    std::to_string(extra) + " longer";
			std::fprintf(out,
			             "error : cannot name copy %lld of %s: %s (the directory takes "
			             "file names of at most %ld %s%s)\n",
			             index, n.path, std::strerror(ENAMETOOLONG), name_max,
			             n.rules.utf16 ? "characters" : "bytes", temp.c_str());
			return false;
		}
	}
	return true;
}

void
report_unnamed_copy(std::FILE *out, const sample_name &n, long long index)
{
	std::fprintf(out, "error : cannot name copy %lld of %s: %s\n", index, n.path,
	             std::strerror(ENAMETOOLONG));
}
