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

// A target being read: its descriptor, the bytes it must hold, and where the part to read
// ends.
struct open_target {
	const check_target *t;
	int fd;
	long long want;
	long long end;
};

// Opens and measures t.  Returns true with o set where its bytes from lo up to hi must be
// read; sets t.c for a file that is missing, can't be used or has the wrong size.
bool
open_target_file(const copy_reader &r, const check_target &t, long long lo, long long hi,
                 open_target &o)
{
	checked_copy &c = *t.c;
	c.v = GOOD;
	int fd = os_open_read(t.name);
	if (fd == -1) {
		if (errno == ENOENT)
			c.v = MISSING;
		else
			fail(c, "cannot open");
		return false;
	}
	long long want = r.ref_size + static_cast<long long>(t.text_len);
	os_file_info info;
	if (os_file_info_of(fd, info) == -1) {
		fail(c, "cannot stat");
	} else if (!info.regular) {
		c.v = DAMAGED;
		c.line = refusal_line("cannot use", t.name, "not a regular file");
	} else if (info.size != want) {
		c.v = DAMAGED;
		c.line = size_line(t.name, want, info.size);
	} else if (lo < std::min(want, hi)) {
		os_advise_sequential(fd);
		o = open_target{&t, fd, want, std::min(want, hi)};
		return true;
	}
	os_close(fd);
	return false;
}

// Reads and compares the block at offset of o.  Returns whether more of it is to be read;
// sets o's copy where it is not good.
bool
check_block(copy_reader &r, const open_target &o, long long offset)
{
	checked_copy &c = *o.t->c;
	auto n = static_cast<std::size_t>(
	    std::min(static_cast<long long>(r.block.size()), o.end - offset));
	long long got = os_read_at(o.fd, r.block.data(), n, offset);
	if (got < 0) {
		fail(c, "cannot read");
		return false;
	}
	if (got == 0) { // shrunk since it was measured
		c.v = DAMAGED;
		c.line = size_line(o.t->name, o.want, offset);
		return false;
	}
	auto len = static_cast<std::size_t>(got);
	std::size_t at = first_difference(r, r.block.data(), len, offset, o.t->text);
	if (at < len) {
		c.v = DAMAGED;
		c.line = std::string("differs ") + o.t->name + " at byte " +
		         std::to_string(offset + static_cast<long long>(at)) + "\n";
		return false;
	}
	return offset + got < o.end;
}

} // namespace

copy_reader::copy_reader(const char *source_path, const char *ref_bytes, std::int32_t size)
    : source(source_path), ref(ref_bytes), ref_size(size)
{
}

void
check_files(copy_reader &r, const check_target *targets, std::size_t n, long long lo, long long hi)
{
	if (r.block.empty()) // taken at the first file, by the thread that uses it
		r.block.resize(
		    std::min(READ_BLOCK, static_cast<std::size_t>(r.ref_size) + NAME_BUFFER_SIZE));
	open_target open[GROUP_MAX];
	std::size_t active = 0;
	for (std::size_t i = 0; i < n; ++i)
		if (open_target_file(r, targets[i], lo, hi, open[active]))
			++active;
	// The files of a group differ in size by a few digits at most, so they go on at the
	// same offsets; one that is done drops out.
	for (long long offset = lo; active > 0; offset += static_cast<long long>(r.block.size())) {
		std::size_t kept = 0;
		for (std::size_t i = 0; i < active; ++i) {
			if (check_block(r, open[i], offset))
				open[kept++] = open[i];
			else
				os_close(open[i].fd);
		}
		active = kept;
	}
}

void
check_copies(copy_reader &r, checked_copy *const *cs, std::size_t n, long long lo, long long hi)
{
	copy_step steps[GROUP_MAX];
	check_target targets[GROUP_MAX];
	std::size_t named = 0;
	for (std::size_t i = 0; i < n; ++i) {
		if (name_copy(r.source, cs[i]->index, steps[named]) != 0) {
			// The run names every copy before it hands it out.
			fail(*cs[i], "cannot name");
			continue;
		}
		const copy_step &step = steps[named];
		targets[named++] = check_target{step.name, step.text, step.text_len, cs[i]};
	}
	check_files(r, targets, named, lo, hi);
}

checked_copy
merge_parts(const checked_copy *parts, std::size_t n)
{
	for (std::size_t i = 0; i < n; ++i)
		if (parts[i].v != GOOD)
			return parts[i];
	return parts[0];
}
