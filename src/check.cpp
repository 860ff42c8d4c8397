#include "check.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "copy_sequence.h"
#include "report.h"
#include "sample.h"

namespace
{

// Large reads keep the per-call cost small, and a block this size still sits in the cache
// when it is compared; measured faster than 64 KiB or 128 KiB.
constexpr std::size_t READ_BLOCK = std::size_t{1} << 20;

enum verdict { GOOD, MISSING, DAMAGED };

// Reads up to n bytes of fd into buf, going on after short reads.  Returns the count, short
// only at end of file, or -1 with errno set.
long
read_full(int fd, char *buf, std::size_t n)
{
	std::size_t done = 0;
	while (done < n) {
		ssize_t got = read(fd, buf + done, n - done);
		if (got == 0)
			break;
		if (got < 0) {
			if (errno == EINTR)
				continue;
			return -1;
		}
		done += static_cast<std::size_t>(got);
	}
	return static_cast<long>(done);
}

// Compares the n bytes at buf, found at offset of a copy, with what the copy must hold
// there: the sample's bytes, then text.  Returns the offset in buf of the first byte that
// differs, or n when all are equal.
std::size_t
first_difference(const char *buf, std::size_t n, std::size_t offset, const sample &s,
                 const char *text)
{
	auto size = static_cast<std::size_t>(s.size);
	std::size_t i = 0;
	if (offset < size) {
		std::size_t part = std::min(n, size - offset);
		const char *want = s.bytes.get() + offset;
		// memcmp is the fast path; mismatch finds the byte only when there is one.
		if (std::memcmp(buf, want, part) != 0)
			return static_cast<std::size_t>(std::mismatch(buf, buf + part, want).first -
			                                buf);
		i = part;
	}
	for (; i < n; ++i)
		if (buf[i] != text[offset + i - size])
			return i;
	return n;
}

// Checks one copy, reading it once in blocks of buf_size.  Returns its verdict, after
// printing the line for a copy that is not good.
verdict
check_copy(const copy_step &copy, const sample &s, char *buf, std::size_t buf_size, std::FILE *out)
{
	int fd = open(copy.name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	if (fd == -1) {
		if (errno == ENOENT) {
			std::fprintf(out, "missing %s\n", copy.name);
			return MISSING;
		}
		report_error(out, "cannot open", copy.name, errno);
		return DAMAGED;
	}
	auto want = static_cast<std::size_t>(s.size) + copy.text_len;
	struct stat st = {};
	verdict v = DAMAGED;
	if (fstat(fd, &st) == -1)
		report_error(out, "cannot stat", copy.name, errno);
	else if (!S_ISREG(st.st_mode))
		report_refusal(out, "cannot use", copy.name, "not a regular file");
	else if (static_cast<std::size_t>(st.st_size) != want)
		std::fprintf(out, "size %s: expected %zu, found %lld\n", copy.name, want,
		             static_cast<long long>(st.st_size));
	else
		v = GOOD;
	for (std::size_t offset = 0; v == GOOD && offset < want;) {
		long got = read_full(fd, buf, std::min(buf_size, want - offset));
		if (got < 0) {
			report_error(out, "cannot read", copy.name, errno);
			v = DAMAGED;
		} else if (got == 0) {
			// Shrunk since fstat.
			std::fprintf(out, "size %s: expected %zu, found %zu\n", copy.name, want,
			             offset);
			v = DAMAGED;
		} else {
			auto n = static_cast<std::size_t>(got);
			std::size_t at = first_difference(buf, n, offset, s, copy.text);
			if (at < n) {
				std::fprintf(out, "differs %s at byte %zu\n", copy.name,
				             offset + at);
				v = DAMAGED;
			}
			offset += n;
		}
	}
	close(fd);
	return v;
}

} // namespace

int
run_check(int argc, char *const argv[], double want_size, std::FILE *out)
{
	if (argc != 2) {
		std::fprintf(out, "usage: sample_check SAMPLE\n");
		return 2;
	}
	const char *path = argv[1];
	sample s;
	if (load_sample(path, false, s, out) != 0)
		return 2;
	std::size_t buf_size =
	    std::min(READ_BLOCK, static_cast<std::size_t>(s.size) + NAME_BUFFER_SIZE);
	block_ptr buf = alloc_block(buf_size);
	if (!buf) {
		report_error(out, "cannot load", path, ENOMEM);
		return 2;
	}
	long counts[3] = {0, 0, 0};
	copy_step copy;
	double total = s.size;
	int more;
	while ((more = next_copy(path, total, want_size, copy)) == 1) {
		++counts[check_copy(copy, s, buf.get(), buf_size, out)];
		total += static_cast<double>(s.size) + static_cast<double>(copy.text_len);
	}
	if (more < 0) {
		report_unnamed_copy(out, path, copy);
		return 2;
	}
	std::fprintf(out, "checked %d copies: %ld good, %ld missing, %ld damaged\n", copy.index,
	             counts[GOOD], counts[MISSING], counts[DAMAGED]);
	return counts[GOOD] == copy.index ? 0 : 1;
}
