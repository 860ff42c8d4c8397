#include "leftover.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "copy_listing.h"
#include "copy_name.h"

int
find_leftovers(const os_dir &dir, const sample_name &n, std::vector<leftover> &found)
{
	found.clear();
	return os_list_dir(dir, [&](const char *entry) {
		const char *tag = nullptr;
		std::size_t len = temp_name_of(entry, &tag);
		if (len == 0)
			return;
		std::string copy(entry + 1, len);
		// Made by the tools with the copy's name as they spell it: no case to fold.
		long long index = copy_index_of(copy.c_str(), n, EXACT);
		if (index != 0)
			found.push_back(leftover{entry, index, tag == FILL_TAG});
	});
}

namespace
{

// Returns whether the file open as fd, of size bytes, holds the start of a copy: ref's
// ref_size bytes, then text.  Sets errno, and returns false, where it can't be read.
bool
holds_start(int fd, long long size, const char *ref, std::int32_t ref_size, const char *text)
{
	std::vector<char> buf(std::size_t{64} << 10);
	errno = 0;
	for (long long at = 0; at < size;) {
		auto n = static_cast<std::size_t>(
		    std::min(size - at, static_cast<long long>(buf.size())));
		long long got = os_read_at(fd, buf.data(), n, at);
		if (got <= 0) {
			if (got == 0)
				errno = 0; // shrunk meanwhile: not what it was measured as
			return false;
		}
		for (long long i = 0; i < got; ++i, ++at) {
			char want = at < ref_size ? ref[at] : text[at - ref_size];
			if (buf[static_cast<std::size_t>(i)] != want)
				return false;
		}
	}
	return true;
}

} // namespace

int
remove_fill_leftover(const copy_place &p, const leftover &t, const char *ref, std::int32_t ref_size,
                     const char **why)
{
	char text[INDEX_TEXT_MAX + 1];
	std::size_t text_len = format_index(static_cast<int>(t.index), text);
	int fd = os_open_at(p.dir, t.name.c_str(), OS_READ_ENTRY);
	if (fd == -1 && errno == ELOOP) {
		*why = "a symbolic link";
		return 1;
	}
	if (fd == -1)
		return -1;
	os_file_info info;
	int status = 1;
	*why = "not a part of its copy";
	if (os_file_info_of(fd, info) != 0)
		status = -1;
	else if (!info.regular)
		*why = "not a regular file";
	else if (!same_mount(info, p.dir_info))
		*why = "on another file system";
	else if (info.size > ref_size + static_cast<long long>(text_len))
		status = 1;
	else if (holds_start(fd, info.size, ref, ref_size, text))
		status = 0;
	else if (errno != 0)
		status = -1;
	if (status != 0) {
		int err = errno;
		os_close(fd);
		errno = err;
		return status;
	}
	// Still the file read, or kept.
	int gone = os_remove_proven(p.dir, t.name.c_str(), info, fd);
	if (gone == 1)
		*why = "replaced while it was read";
	return gone;
}
