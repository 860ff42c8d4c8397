#include "sample.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "copy_name.h"
#include "file_size.h"
#include "interrupt.h"
#include "report.h"

const char *
file_name_of(const sample_name &n)
{
	return n.leaf < n.len ? n.path + n.leaf : ".";
}

int
open_sample_dir(const sample_name &n, bool report_size, os_dir &dir, std::FILE *out)
{
	std::string prefix(n.path, n.leaf);
	if (os_open_dir(prefix.c_str(), dir) == 0)
		return 0;
	int err = errno;
	if (report_size)
		std::fprintf(out, "sample file size = 0\n");
	report_error(out, "cannot open", n.path, err);
	return 1;
}

void
read_name_limit(const os_dir &dir, sample_name &n)
{
	n.rules.name_max = os_name_max(dir, n.rules.utf16);
}

int
stat_place(const char *path, copy_place &p, std::FILE *out)
{
	if (os_file_info_of(p.dir.fd, p.dir_info) == 0)
		return 0;
	report_error(out, "cannot stat", path, errno);
	return -1;
}

void
report_flush_error(std::FILE *out, const char *which, int err)
{
	// A flush of the whole system (sync) would say nothing of a write that failed.
	if (err == EBADF)
		report_refusal(
		    out, "cannot flush", which,
		    "the directory can only be searched and holds no file of the run's to "
		    "flush it through");
	else
		report_error(out, "cannot flush", which, err);
}

int
flush_place(const copy_place &p, const char *path, std::FILE *out)
{
	if (os_flush_volume(p.dir) == 0)
		return 0;
	int err = errno;
	std::string dir(path, p.leaf);
	report_flush_error(out, dir.empty() ? "." : dir.c_str(), err);
	return 1;
}

int
open_sample(const os_dir *dir, const sample_name &n, bool report_size, sample &s,
            os_file_info &info, std::FILE *out, bool quiet_absent)
{
	const char *path = n.path;
	int fd =
	    dir != nullptr ? os_open_at(*dir, file_name_of(n), OS_READ_FOLLOW) : os_open_read(path);
	if (fd == -1) {
		int err = errno;
		if (quiet_absent && err == ENOENT)
			return -1;
		// A device that the name means but that the system does not open as a file.
		if (err == ENODEV) {
			report_refusal(out, "cannot use", path, "not a regular file");
			return -1;
		}
		if (report_size)
			std::fprintf(out, "sample file size = 0\n");
		report_error(out, "cannot open", path, err);
		return -1;
	}
	if (os_file_info_of(fd, info) == -1) {
		report_error(out, "cannot stat", path, errno);
		os_close(fd);
		return -1;
	}
	if (!info.regular) {
		report_refusal(out, "cannot use", path, "not a regular file");
		os_close(fd);
		return -1;
	}
	s.file = info;
	return fd;
}

int
take_sample(const char *path, long long size, bool report_size, sample &s, std::FILE *out)
{
	if (size > SAMPLE_SIZE_MAX) {
		std::fprintf(out,
		             "error : cannot use %s: %lld bytes, samples must be under 2 GiB\n",
		             path, size);
		return 1;
	}
	s.size = static_cast<std::int32_t>(size);
	if (report_size) {
		std::fprintf(out, "sample file size = %d\n", s.size);
		// Out before the read, which may be long for a large sample.
		(void)std::fflush(out);
	}
	s.bytes = alloc_block(static_cast<std::size_t>(s.size));
	if (s.bytes)
		return 0;
	report_error(out, "cannot load", path, ENOMEM);
	return 1;
}

void
report_short_sample(std::FILE *out, const sample &s, long long got, int stream_error)
{
	// got < s.size <= INT32_MAX, so the count fits the line's %d.
	std::fprintf(out, "error : expect read %d bytes, but only read %d bytes\n", s.size,
	             static_cast<int>(got));
	std::fprintf(out, "ferror = %d\n", stream_error);
}

// A piece of the sample read at once: a fifth of a second on a stick that reads 20 MB/s.
constexpr std::size_t SAMPLE_READ_PIECE = std::size_t{4} << 20;

// Measures and reads the open sample in, whose file reports stat_size bytes, into s.
// Returns 0, or 1 after printing why not.
static int
read_sample(std::FILE *in, long long stat_size, const char *path, bool report_size, sample &s,
            std::FILE *out)
{
	long long size = get_file_size(in);
	// A measure that failed, or that the file itself contradicts, is no size to make a set
	// of: taken for one, a failed seek made an empty sample's 600 million copies.
	if (size < 0 || size != stat_size) {
		int err = errno;
		if (report_size)
			std::fprintf(out, "sample file size = 0\n");
		if (size < 0)
			report_error(out, "cannot measure", path, err);
		else
			std::fprintf(out,
			             "error : cannot measure %s: %lld bytes measured, the file has "
			             "%lld\n",
			             path, size, stat_size);
		return 1;
	}
	if (take_sample(path, size, report_size, s, out) != 0)
		return 1;
	auto want = static_cast<std::size_t>(s.size);
	std::size_t got = 0;
	while (got < want) {
		// In pieces, so that a stop signal is seen within a moment even on a slow disk.
		if (report_interrupt(out))
			return 1;
		std::size_t n =
		    std::fread(s.bytes.get() + got, 1,
		               std::min({want - got, OS_IO_MAX, SAMPLE_READ_PIECE}), in);
		got += n;
		if (n == 0)
			break;
	}
	if (got != want) {
		report_short_sample(out, s, static_cast<long long>(got), std::ferror(in));
		return 1;
	}
	return 0;
}

int
load_sample(const os_dir &dir, const sample_name &n, bool report_size, sample &s, std::FILE *out)
{
	const char *path = n.path;
	os_file_info info;
	int fd = open_sample(&dir, n, report_size, s, info, out);
	if (fd == -1)
		return 1;
	std::FILE *in = os_stream(fd, "rb");
	if (in == nullptr) {
		report_error(out, "cannot open", path, errno);
		os_close(fd);
		return 1;
	}
	int status = read_sample(in, info.size, path, report_size, s, out);
	// Opened for reading only: a failing close can't lose data.
	(void)std::fclose(in);
	return status;
}
