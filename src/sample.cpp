#include "sample.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_size.h"
#include "report.h"

// Measures and reads the open sample in into s.  Returns 0, or 1 after printing why not.
static int
read_sample(std::FILE *in, const char *path, bool report_size, sample &s, std::FILE *out)
{
	long size = get_file_size(in);
	if (size < 0) {
		report_error(out, "cannot measure", path, errno);
		return 1;
	}
	if (size > SAMPLE_SIZE_MAX) {
		std::fprintf(out, "error : cannot use %s: %ld bytes, samples must be under 2 GiB\n",
		             path, size);
		return 1;
	}
	s.size = static_cast<std::int32_t>(size);
	if (report_size) {
		std::fprintf(out, "sample file size = %d\n", s.size);
		// Out before the read, which may be long for a large sample.
		(void)std::fflush(out);
	}

	auto want = static_cast<std::size_t>(s.size);
	s.bytes = alloc_block(want);
	if (!s.bytes) {
		report_error(out, "cannot load", path, ENOMEM);
		return 1;
	}
	std::size_t got = std::fread(s.bytes.get(), 1, want, in);
	if (got != want) {
		// got < want <= INT32_MAX, so the count fits the line's %d.
		std::fprintf(out, "error : expect read %d bytes, but only read %d bytes\n", s.size,
		             static_cast<int>(got));
		std::fprintf(out, "ferror = %d\n", std::ferror(in));
		return 1;
	}
	return 0;
}

int
load_sample(const char *path, bool report_size, sample &s, std::FILE *out)
{
	// O_NONBLOCK: opening a FIFO with no writer would otherwise wait for ever.
	int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	if (fd == -1) {
		int err = errno;
		if (report_size)
			std::fprintf(out, "sample file size = 0\n");
		report_error(out, "cannot open", path, err);
		return 1;
	}
	struct stat st = {};
	if (fstat(fd, &st) == -1) {
		report_error(out, "cannot stat", path, errno);
		close(fd);
		return 1;
	}
	if (!S_ISREG(st.st_mode)) {
		report_refusal(out, "cannot use", path, "not a regular file");
		close(fd);
		return 1;
	}
	std::FILE *in = fdopen(fd, "rb");
	if (in == nullptr) {
		report_error(out, "cannot open", path, errno);
		close(fd);
		return 1;
	}
	s.dev = st.st_dev;
	s.ino = st.st_ino;
	int status = read_sample(in, path, report_size, s, out);
	// Opened for reading only: a failing close can't lose data.
	(void)std::fclose(in);
	return status;
}
