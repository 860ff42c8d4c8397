#include "fill.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "copy_name.h"
#include "copy_sequence.h"
#include "interrupt.h"
#include "os.h"
#include "pace.h"
#include "report.h"
#include "sample.h"

namespace
{

// Returns whether name in dir leads, through whatever links, to the sample s.
bool
is_sample(const os_dir &dir, const char *name, const sample &s)
{
	int fd = os_open_at(dir, name, OS_READ_FOLLOW);
	if (fd == -1)
		return false;
	os_file_info info;
	bool same = os_file_info_of(fd, info) == 0 && same_file(info, s.file);
	os_close(fd);
	return same;
}

// Opens name, a name already taken in the place p, to be overwritten.  Returns the
// descriptor truncated to zero length; or -1 with *replace set where name must be replaced by
// a new file rather than written through: a symbolic link, or a file with other names that
// must keep their bytes; or -1 with *reason set when the file is the sample itself (a link
// named like a copy), not a regular file, mounted over the name, or can't be opened.
int
open_existing(const copy_place &p, const char *name, const sample &s, bool *replace,
              const char **reason)
{
	int fd = os_open_at(p.dir, name, OS_WRITE_ENTRY);
	os_file_info info;
	if (fd == -1 && errno == ELOOP) {
		if (is_sample(p.dir, name, s))
			*reason = "it is the sample itself";
		else
			*replace = true;
	} else if (fd == -1 || os_file_info_of(fd, info) == -1) {
		*reason = std::strerror(errno);
	} else if (same_file(info, s.file)) {
		*reason = "it is the sample itself";
	} else if (!info.regular) {
		*reason = "not a regular file";
	} else if (!same_mount(info, p.dir_info)) {
		// Mounted over the name: a file that is not the set's own.
		*reason = "on another file system";
	} else if (info.links > 1) {
		*replace = true;
	} else if (os_truncate(fd) == -1) {
		*reason = std::strerror(errno);
	} else {
		return fd;
	}
	if (fd != -1)
		os_close(fd);
	return -1;
}

// Opens copy name (its path, for the lines) for a new copy in p: creates it, overwrites a
// plain file already there, or replaces a link, unless open_existing refuses it.  Returns the
// stream, or null after printing "error wp" and the reason.
std::FILE *
create_copy(const copy_place &p, const char *name, const sample &s, std::FILE *out)
{
	// Creating exclusively costs nothing extra in the usual case, where the name is free,
	// and is the only way to learn without a race that it was not.  It never follows a
	// link, even a dangling one.
	const char *file = name + p.leaf;
	std::FILE *f = os_create_at(p.dir, file);
	if (f != nullptr)
		return f;
	const char *reason = std::strerror(errno);
	if (errno == EEXIST) {
		bool replace = false;
		int fd = open_existing(p, file, s, &replace, &reason);
		if (fd != -1 && (f = os_stream(fd, "wb")) == nullptr) {
			reason = std::strerror(errno);
			os_close(fd);
		}
		// Exclusive again: whatever took the name meanwhile is refused, not written
		// through.
		if (replace &&
		    (os_remove_at(p.dir, file) != 0 || (f = os_create_at(p.dir, file)) == nullptr))
			reason = std::strerror(errno);
	}
	if (f == nullptr) {
		std::fprintf(out, "error wp\n");
		report_refusal(out, "cannot create", name, reason);
	}
	return f;
}

// Returns errno, or EIO where a failed call left it unset, so that a failure is never
// mistaken for success.
int
last_error()
{
	return errno != 0 ? errno : EIO;
}

// Writes copy behind f, in p: the sample's bytes, then the index text, through buf, and
// closes it.  Adds the counts the writes report to *total.  Returns 0, or 1 after printing
// why and removing the incomplete copy (or why it could not be removed).
int
write_copy(const copy_place &p, std::FILE *f, const copy_step &copy, const sample &s, char *buf,
           std::size_t buf_size, double *total, std::FILE *out)
{
	// Our own buffer spares stdio a stat and an allocation per copy.
	int err = std::setvbuf(f, buf, _IOFBF, buf_size) != 0 ? last_error() : 0;
	auto size = static_cast<std::size_t>(s.size);
	// In pieces only where the system can't take the sample at once.
	for (std::size_t done = 0; err == 0 && done < size;) {
		std::size_t part = std::min(size - done, OS_IO_MAX);
		std::size_t n = std::fwrite(s.bytes.get() + done, 1, part, f);
		*total += static_cast<double>(n);
		done += n;
		if (n < part)
			err = last_error();
	}
	if (err == 0) {
		std::size_t n = std::fwrite(copy.text, 1, copy.text_len, f);
		*total += static_cast<double>(n);
		if (n < copy.text_len)
			err = last_error();
	}
	// A buffered stream may report a failed write only here.
	if (std::fclose(f) != 0 && err == 0)
		err = last_error();
	if (err == 0)
		return 0;
	report_error(out, "cannot write", copy.name, err);
	// An incomplete copy left under its final name would pass for a short one.
	if (os_remove_at(p.dir, copy.name + p.leaf) != 0)
		report_error(out, "cannot remove", copy.name, errno);
	return 1;
}

} // namespace

std::size_t
write_buffer_size(std::size_t sample_size)
{
	// A copy that fits the buffer leaves in one write at close.  A larger sample is written
	// by stdio straight from its block, and only its tail and the index go through the
	// buffer: a second write costs no more than copying a large sample once more (measured
	// at 64 KiB).
	return std::clamp(sample_size + NAME_BUFFER_SIZE, std::size_t{4096}, std::size_t{32} << 10);
}

int
run_fill(int argc, char *const argv[], double want_size, std::FILE *out)
{
	return run_fill_with(argc, argv, want_size, out, {});
}

int
run_fill_with(int argc, char *const argv[], double want_size, std::FILE *out,
              const step_hook &before_copy)
{
	if (argc < 2) {
		std::fprintf(out, "want size = %.0f\n", want_size);
		return 0;
	}
	const char *path = argv[1];
	sample_name n;
	parse_sample_name(path, n);
	os_dir dir;
	if (open_sample_dir(n, true, dir, out) != 0)
		return 1;
	copy_place place{dir, {}, n.leaf};
	sample s;
	if (load_sample(dir, n, true, s, out) != 0)
		return 1;
	if (stat_place(path, place, out) != 0)
		return 1;
	// Refused before the first copy, not partway through the set.
	read_name_limit(dir, n);
	if (!names_fit(n, last_copy_index(s.size, want_size), out))
		return 1;

	std::size_t buf_size = write_buffer_size(static_cast<std::size_t>(s.size));
	block_ptr buf = alloc_block(buf_size);
	if (!buf) {
		report_error(out, "cannot load", path, ENOMEM);
		return 1;
	}
	// "%.0f" goes through multi-precision arithmetic: thousands of instructions a line.
	// The running total is a sum of byte counts, a whole number held exactly, so "%lld"
	// prints the same text; the wanted size is formatted once.
	char want_text[64];
	std::snprintf(want_text, sizeof want_text, "%.0f", want_size);
	report_pace pace;
	copy_step copy;
	double total = s.size;
	int more;
	while ((more = next_copy(n, total, want_size, copy)) == 1) {
		// Checked only where another copy is due: a run that reached its total is complete.
		if (int sig = interrupt_signal(); sig != 0) {
			std::fprintf(out, "error : interrupted by %s\n", signal_name(sig));
			return 1;
		}
		// A report that can't be written, such as a pipe whose reader went away while
		// SIGPIPE is ignored, would leave a set that no line accounts for.
		if (std::ferror(out))
			return 1;
		if (before_copy)
			before_copy(copy.index);
		std::FILE *f = create_copy(place, copy.name, s, out);
		if (f == nullptr)
			return 1;
		if (write_copy(place, f, copy, s, buf.get(), buf_size, &total, out) != 0)
			return 1;
		std::fprintf(out, "processing %d, size %lld / %s\n", copy.index,
		             static_cast<long long>(total), want_text);
		paced_flush(out, pace);
	}
	if (more < 0) {
		report_unnamed_copy(out, n, copy.index);
		return 1;
	}
	return 0;
}
