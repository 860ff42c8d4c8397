#include "fill.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "copy_name.h"
#include "report.h"
#include "sample.h"

namespace
{

// Large enough for a whole small copy, so that it leaves in one write at close; capped so
// that a large sample costs little beyond its own block.
constexpr std::size_t WRITE_BUFFER_MIN = 4096;
constexpr std::size_t WRITE_BUFFER_MAX = std::size_t{1} << 20;

// Opens name, a name already taken, to be overwritten.  Returns the descriptor truncated to
// zero length, or -1 with *reason set when the file is the sample itself (a link named like
// a copy), not a regular file, or can't be opened.
int
open_existing(const char *name, const sample &s, const char **reason)
{
	// O_CREAT follows a dangling link as plain "wb" would; O_NONBLOCK keeps a FIFO from
	// blocking the run.
	int fd = open(name, O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
	struct stat st {
	};
	if (fd == -1 || fstat(fd, &st) == -1)
		*reason = std::strerror(errno);
	else if (st.st_dev == s.dev && st.st_ino == s.ino)
		*reason = "it is the sample itself";
	else if (!S_ISREG(st.st_mode))
		*reason = "not a regular file";
	else if (ftruncate(fd, 0) == -1)
		*reason = std::strerror(errno);
	else
		return fd;
	if (fd != -1)
		close(fd);
	return -1;
}

// Opens name for a new copy, overwriting a file already there unless open_existing refuses
// it.  Returns the stream, or null after printing "error wp" and the reason.
std::FILE *
create_copy(const char *name, const sample &s, std::FILE *out)
{
	// Creating exclusively costs nothing extra in the usual case, where the name is free,
	// and is the only way to learn without a race that it was not.
	std::FILE *f = std::fopen(name, "wbx");
	if (f != nullptr)
		return f;
	const char *reason = std::strerror(errno);
	if (errno == EEXIST) {
		int fd = open_existing(name, s, &reason);
		if (fd != -1 && (f = fdopen(fd, "wb")) == nullptr) {
			reason = std::strerror(errno);
			close(fd);
		}
	}
	if (f == nullptr) {
		std::fprintf(out, "error wp\n");
		std::fprintf(out, "error : cannot create %s: %s\n", name, reason);
	}
	return f;
}

// Writes the copy behind f: the sample's bytes, then text, through buf, and closes it.
// Adds the counts the writes report to *total.  Returns 0, or 1 after printing why and
// removing the incomplete copy.
int
write_copy(std::FILE *f, const char *name, const sample &s, const char *text, char *buf,
           std::size_t buf_size, double *total, std::FILE *out)
{
	// Our own buffer spares stdio a stat and an allocation per copy.
	int err = std::setvbuf(f, buf, _IOFBF, buf_size) != 0 ? errno : 0;
	auto size = static_cast<std::size_t>(s.size);
	std::size_t text_len = std::strlen(text);
	if (err == 0) {
		std::size_t n = std::fwrite(s.bytes.get(), 1, size, f);
		*total += static_cast<double>(n);
		if (n < size)
			err = errno;
	}
	if (err == 0) {
		std::size_t n = std::fwrite(text, 1, text_len, f);
		*total += static_cast<double>(n);
		if (n < text_len)
			err = errno;
	}
	// A buffered stream may report a failed write only here.
	if (std::fclose(f) != 0 && err == 0)
		err = errno;
	if (err == 0)
		return 0;
	report_error(out, "cannot write", name, err != 0 ? err : EIO);
	(void)std::remove(name);
	return 1;
}

} // namespace

int
run_fill(int argc, char *const argv[], double want_size, std::FILE *out)
{
	if (argc < 2) {
		std::fprintf(out, "want size = %.0f\n", want_size);
		return 0;
	}
	const char *path = argv[1];
	sample s;
	if (load_sample(path, true, s, out) != 0)
		return 1;

	std::size_t buf_size = std::clamp(static_cast<std::size_t>(s.size) + NAME_BUFFER_SIZE,
	                                  WRITE_BUFFER_MIN, WRITE_BUFFER_MAX);
	std::unique_ptr<char[]> buf(new (std::nothrow) char[buf_size]);
	if (!buf) {
		report_error(out, "cannot load", path, ENOMEM);
		return 1;
	}
	char name[NAME_BUFFER_SIZE];
	char text[NAME_BUFFER_SIZE];
	double total = s.size;
	int index = 0;
	while (total < want_size) {
		++index;
		if (make_copy_name(path, name, sizeof name, index) != 0) {
			std::fprintf(out, "error : cannot name copy %d of %s: %s\n", index, path,
			             std::strerror(errno));
			return 1;
		}
		std::snprintf(text, sizeof text, "%d", index);
		std::FILE *f = create_copy(name, s, out);
		if (f == nullptr)
			return 1;
		if (write_copy(f, name, s, text, buf.get(), buf_size, &total, out) != 0)
			return 1;
		std::fprintf(out, "processing %d, size %.0f / %.0f\n", index, total, want_size);
	}
	return 0;
}
