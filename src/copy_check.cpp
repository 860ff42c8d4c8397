#include "copy_check.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "copy_sequence.h"
#include "os.h"
#include "report.h"

namespace
{

// Small enough that a copy's block and the sample's stay in the core's own cache between
// their reads and their comparison: on a warm cache 64 KiB read a set twice as fast as
// 256 KiB or 1 MiB, and faster than 16 or 32 KiB.
constexpr std::size_t READ_BLOCK = std::size_t{64} << 10;

// Makes r.sample_block hold block k of the sample.  Returns false, with c set to
// SAMPLE_UNREADABLE, when it can't be read whole.
bool
load_sample_block(copy_reader &r, long long k, checked_copy &c)
{
	if (r.cached == k)
		return true;
	auto block = static_cast<long long>(READ_BLOCK);
	long long offset = k * block;
	auto n = static_cast<std::size_t>(std::min(block, r.sample_size - offset));
	r.cached = -1;
	long long got = os_read_at(r.sample_fd, r.sample_block.data(), n, offset);
	if (got != static_cast<long long>(n)) {
		c.v = SAMPLE_UNREADABLE;
		c.sample_err = got < 0 ? errno : 0;
		c.sample_got = offset + std::max(got, 0LL);
		return false;
	}
	r.cached = k;
	return true;
}

// Compares the n bytes at buf, found at offset of the copy, with the sample's bytes there
// (offset + n is at most the sample's size).
// Returns the index in buf of the first byte that differs, n when all are equal, or -1 when
// the sample could not be read (c is then SAMPLE_UNREADABLE).
long long
compare_with_sample(copy_reader &r, const char *buf, std::size_t n, long long offset,
                    checked_copy &c)
{
	auto block = static_cast<long long>(READ_BLOCK);
	std::size_t i = 0;
	while (i < n) {
		long long at = offset + static_cast<long long>(i);
		if (!load_sample_block(r, at / block, c))
			return -1;
		auto within = static_cast<std::size_t>(at % block);
		std::size_t part = std::min(n - i, READ_BLOCK - within);
		const char *want = r.sample_block.data() + within;
		// memcmp is the fast path; mismatch finds the byte only when there is one.
		if (std::memcmp(buf + i, want, part) != 0)
			return static_cast<long long>(i) +
			       (std::mismatch(buf + i, buf + i + part, want).first - (buf + i));
		i += part;
	}
	return static_cast<long long>(n);
}

// Compares the n bytes at buf, found at offset of copy, with what the copy must hold there:
// the sample's bytes, then its index text.  Returns as compare_with_sample does.
long long
first_difference(copy_reader &r, const char *buf, std::size_t n, long long offset,
                 const copy_step &copy, checked_copy &c)
{
	std::size_t i = 0;
	if (offset < r.sample_size) {
		i = std::min(n, static_cast<std::size_t>(r.sample_size - offset));
		long long at = compare_with_sample(r, buf, i, offset, c);
		if (at != static_cast<long long>(i))
			return at;
	}
	for (; i < n; ++i)
		if (buf[i] != copy.text[static_cast<std::size_t>(offset) + i -
		                        static_cast<std::size_t>(r.sample_size)])
			return static_cast<long long>(i);
	return static_cast<long long>(n);
}

// Marks c damaged by a failure of what, with errno as its reason.
void
fail(checked_copy &c, const char *what)
{
	c.v = DAMAGED;
	c.what = what;
	c.err = errno;
}

std::string
size_line(const char *name, long long want, long long found)
{
	return std::string("size ") + name + ": expected " + std::to_string(want) + ", found " +
	       std::to_string(found) + "\n";
}

// Reads the open copy fd of want bytes and compares it.  Sets c for a copy that is not good.
void
compare_copy(copy_reader &r, int fd, const copy_step &copy, long long want, checked_copy &c)
{
	os_advise_sequential(fd);
	for (long long offset = 0; offset < want;) {
		auto n = static_cast<std::size_t>(
		    std::min(static_cast<long long>(r.copy_block.size()), want - offset));
		long long got = os_read_at(fd, r.copy_block.data(), n, offset);
		if (got < 0) {
			fail(c, "cannot read");
			return;
		}
		if (got == 0) { // shrunk since it was measured
			c.v = DAMAGED;
			c.line = size_line(copy.name, want, offset);
			return;
		}
		auto len = static_cast<std::size_t>(got);
		long long at = first_difference(r, r.copy_block.data(), len, offset, copy, c);
		if (at < 0)
			return;
		if (at < got) {
			c.v = DAMAGED;
			c.line = std::string("differs ") + copy.name + " at byte " +
			         std::to_string(offset + at) + "\n";
			return;
		}
		offset += got;
	}
}

} // namespace

copy_reader::copy_reader(const char *source_path, int fd, std::int32_t size)
    : source(source_path), sample_fd(fd), sample_size(size)
{
}

void
check_copy(copy_reader &r, checked_copy &c)
{
	copy_step copy;
	if (name_copy(r.source, c.index, copy) != 0) {
		// The run names every copy before it hands it out.
		fail(c, "cannot name");
		return;
	}
	c.v = GOOD;
	int fd = os_open_read(copy.name);
	if (fd == -1) {
		if (errno == ENOENT) {
			c.v = MISSING;
		} else {
			fail(c, "cannot open");
		}
		return;
	}
	long long want = r.sample_size + static_cast<long long>(copy.text_len);
	if (r.copy_block.empty()) {
		// Taken at the first copy, by the thread that uses it.
		r.copy_block.resize(std::min(READ_BLOCK, static_cast<std::size_t>(r.sample_size) +
		                                             NAME_BUFFER_SIZE));
		r.sample_block.resize(
		    std::min(READ_BLOCK, static_cast<std::size_t>(r.sample_size)));
	}
	os_file_info info;
	if (os_file_info_of(fd, info) == -1) {
		fail(c, "cannot stat");
	} else if (!info.regular) {
		c.v = DAMAGED;
		c.line = refusal_line("cannot use", copy.name, "not a regular file");
	} else if (info.size != want) {
		c.v = DAMAGED;
		c.line = size_line(copy.name, want, info.size);
	} else {
		compare_copy(r, fd, copy, want, c);
	}
	os_close(fd);
}
