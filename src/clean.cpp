#include "clean.h"

#include <algorithm>
#include <cerrno>
#include <string>

#include "copy_listing.h"
#include "copy_sequence.h"
#include "os.h"
#include "progress.h"
#include "report.h"
#include "sample.h"

namespace
{

enum outcome { REMOVED, ABSENT, KEPT, FAILED };

// Removes copy of a set whose sample is s, when the name is the copy's own.  Returns what
// became of it, after printing its line for KEPT and FAILED.
outcome
clean_copy(const copy_step &copy, const sample &s, std::FILE *out)
{
	os_file_info info;
	if (os_link_info(copy.name, info) == -1) {
		if (errno == ENOENT)
			return ABSENT;
		report_error(out, "cannot remove", copy.name, errno);
		return FAILED;
	}
	long long want = s.size + static_cast<long long>(copy.text_len);
	std::string reason;
	if (!info.regular)
		reason = "not a regular file";
	else if (is_the_sample(info, s))
		reason = "it is the sample itself";
	else if (info.size != want)
		reason = std::to_string(info.size) + " bytes, a copy has " + std::to_string(want);
	if (!reason.empty()) {
		std::fprintf(out, "kept %s: %s\n", copy.name, reason.c_str());
		return KEPT;
	}
	if (std::remove(copy.name) != 0) {
		if (errno == ENOENT)
			return ABSENT;
		report_error(out, "cannot remove", copy.name, errno);
		return FAILED;
	}
	return REMOVED;
}

} // namespace

int
run_clean(int argc, char *const argv[], double want_size, std::FILE *out)
{
	if (argc != 2) {
		std::fprintf(out, "usage: sample_clean SAMPLE\n");
		return 2;
	}
	const char *path = argv[1];
	sample s;
	os_file_info info;
	int fd = open_sample(path, false, s, info, out);
	if (fd == -1)
		return 2;
	os_close(fd);
	if (take_sample_size(path, info.size, false, s, out) != 0)
		return 2;
	long long last = last_copy_index(s.size, want_size);
	if (!names_fit(path, last, out))
		return 2;
	copy_listing listing;
	list_copies(path, last, listing);
	progress shown;
	progress_start(shown, last, os_is_terminal(2));
	long long counts[4] = {0, 0, 0, 0};
	long long bytes = 0;
	for (long long index = 1; index <= last;) {
		long long found = next_possible(listing, index);
		if (found > index) {
			counts[ABSENT] += std::min(found, last + 1) - index;
			index = found;
			continue;
		}
		copy_step copy;
		(void)name_copy(path, static_cast<int>(index), copy);
		outcome o = clean_copy(copy, s, out);
		++counts[o];
		if (o == REMOVED)
			bytes += s.size + static_cast<long long>(copy.text_len);
		++index;
		progress_show(shown, index - 1, bytes, stderr);
	}
	progress_end(shown, stderr);
	std::fprintf(out, "removed %lld copies, %lld absent, %lld kept\n", counts[REMOVED],
	             counts[ABSENT], counts[KEPT]);
	return counts[KEPT] == 0 && counts[FAILED] == 0 ? 0 : 1;
}
