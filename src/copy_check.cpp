#include "copy_check.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "copy_sequence.h"
#include "os.h"
#include "report.h"

namespace
{

// Large enough that a read costs little beside the bytes it brings, small enough to stay in
// the core's own cache between the read and the comparison.
constexpr std::size_t READ_BLOCK = std::size_t{64} << 10;

// Returns the index in buf (n bytes, found at offset of the file) of the first byte that
// differs from what the file must hold there: r.ref, then text; n when all are equal.
std::size_t
first_difference(const copy_reader &r, const char *buf, std::size_t n, long long offset,
                 const char *text)
{
	std::size_t i = 0;
	if (offset < r.ref_size) {
		i = std::min(n, static_cast<std::size_t>(r.ref_size - offset));
		const char *want = r.ref + offset;
		// memcmp is the fast path; mismatch finds the byte only when there is one.
		if (std::memcmp(buf, want, i) != 0)
			return static_cast<std::size_t>(std::mismatch(buf, buf + i, want).first -
			                                buf);
	}
	for (; i < n; ++i)
		if (buf[i] != text[static_cast<std::size_t>(offset) + i -
		                   static_cast<std::size_t>(r.ref_size)])
			return i;
	return n;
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

// Reads the open file fd of want bytes and compares it.  Sets c for a file that is not good.
void
compare_file(copy_reader &r, int fd, const char *name, const char *text, long long want,
             checked_copy &c)
{
	os_advise_sequential(fd);
	for (long long offset = 0; offset < want;) {
		auto n = static_cast<std::size_t>(
		    std::min(static_cast<long long>(r.block.size()), want - offset));
		long long got = os_read_at(fd, r.block.data(), n, offset);
		if (got < 0) {
			fail(c, "cannot read");
			return;
		}
		if (got == 0) { // shrunk since it was measured
			c.v = DAMAGED;
			c.line = size_line(name, want, offset);
			return;
		}
		auto len = static_cast<std::size_t>(got);
		std::size_t at = first_difference(r, r.block.data(), len, offset, text);
		if (at < len) {
			c.v = DAMAGED;
			c.line = std::string("differs ") + name + " at byte " +
			         std::to_string(offset + static_cast<long long>(at)) + "\n";
			return;
		}
		offset += got;
	}
}

} // namespace

copy_reader::copy_reader(const char *source_path, const char *ref_bytes, std::int32_t size)
    : source(source_path), ref(ref_bytes), ref_size(size)
{
}

void
check_file(copy_reader &r, const char *name, const char *text, std::size_t text_len,
           checked_copy &c)
{
	c.v = GOOD;
	int fd = os_open_read(name);
	if (fd == -1) {
		if (errno == ENOENT)
			c.v = MISSING;
		else
			fail(c, "cannot open");
		return;
	}
	long long want = r.ref_size + static_cast<long long>(text_len);
	if (r.block.empty()) // taken at the first file, by the thread that uses it
		r.block.resize(
		    std::min(READ_BLOCK, static_cast<std::size_t>(r.ref_size) + NAME_BUFFER_SIZE));
	os_file_info info;
	if (os_file_info_of(fd, info) == -1) {
		fail(c, "cannot stat");
	} else if (!info.regular) {
		c.v = DAMAGED;
		c.line = refusal_line("cannot use", name, "not a regular file");
	} else if (info.size != want) {
		c.v = DAMAGED;
		c.line = size_line(name, want, info.size);
	} else {
		compare_file(r, fd, name, text, want, c);
	}
	os_close(fd);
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
	check_file(r, copy.name, copy.text, copy.text_len, c);
}
