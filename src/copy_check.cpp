#include "copy_check.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "copy_sequence.h"
#include "interrupt.h"
#include "os.h"

namespace
{

// Large enough that a read costs little beside the bytes it brings, small enough to stay in
// the core's own cache between the read and the comparison.
constexpr std::size_t READ_BLOCK = std::size_t{64} << 10;

// Returns the index in buf (n bytes, found at offset of the file) of the first byte that
// differs from what the file must hold there: the reference as r holds it, then text; n
// when all are equal.
std::size_t
first_difference(const copy_reader &r, const char *buf, std::size_t n, long long offset,
                 const char *text)
{
	std::int32_t ref_size = r.rules->ref_size;
	std::size_t i = 0;
	if (offset < ref_size) {
		i = std::min(n, static_cast<std::size_t>(ref_size - offset));
		const char *want = r.ref + (offset - r.ref_from);
		// memcmp is the fast path; mismatch finds the byte only when there is one.
		if (std::memcmp(buf, want, i) != 0)
			return static_cast<std::size_t>(std::mismatch(buf, buf + i, want).first -
			                                buf);
	}
	for (; i < n; ++i)
		if (buf[i] !=
		    text[static_cast<std::size_t>(offset) + i - static_cast<std::size_t>(ref_size)])
			return i;
	return n;
}

// Marks c damaged by a failure of what, with errno as its reason.
void
fail(checked_copy &c, const char *what)
{
	c.v = DAMAGED;
	c.f = FAILED;
	c.what = what;
	c.err = errno;
}

// Marks c damaged by f, with at.
void
mark(checked_copy &c, flaw f, long long at = 0)
{
	c.v = DAMAGED;
	c.f = f;
	c.at = at;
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
	c.f = NO_FLAW;
	int fd = os_open_at(*r.rules->dir, t.name, t.follow ? OS_READ_FOLLOW : OS_READ_ENTRY);
	if (fd == -1) {
		if (errno == ENOENT)
			c.v = MISSING;
		else if (errno == ELOOP && !t.follow)
			mark(c, SYMLINK);
		else
			fail(c, "cannot open");
		return false;
	}
	long long want = r.rules->ref_size + static_cast<long long>(t.text_len);
	if (os_file_info_of(fd, c.file) == -1)
		fail(c, "cannot stat");
	else if (!c.file.regular)
		mark(c, NOT_REGULAR);
	else if (!t.follow && r.rules->has_sample && same_file(c.file, r.rules->sample))
		mark(c, THE_SAMPLE);
	else if (c.file.size != want)
		mark(c, WRONG_SIZE, c.file.size);
	// To the end of the file where the part reaches it (n 0), so that its last page counts
	// whole, index text and all.
	else if (lo < std::min(want, hi) && r.rules->uncached &&
	         os_bypass_cache(fd, lo, hi < want ? hi - lo : 0) != 0)
		fail(c, "cannot read");
	else if (lo < std::min(want, hi)) {
		// Advice costs a call per file, which only a file of several blocks repays.
		if (want > static_cast<long long>(r.block.size()))
			os_advise_sequential(fd);
		o = open_target{&t, fd, want, std::min(want, hi)};
		return true;
	}
	os_close(fd);
	return false;
}

// Returns the index that the index text of o's file names, when it is another copy's of
// the set, else 0: two copies swapped read the same up to there.
int
held_index(const copy_reader &r, const open_target &o)
{
	char text[INDEX_TEXT_MAX + 1];
	std::size_t len = o.t->text_len;
	if (len > INDEX_TEXT_MAX ||
	    os_read_at(o.fd, text, len, r.rules->ref_size) != static_cast<long long>(len))
		return 0;
	long long index = parse_index(text, text + len);
	return index != 0 && index <= r.rules->last && index != o.t->c->index
	           ? static_cast<int>(index)
	           : 0;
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
	if (got == 0) {
		// Shrunk since it was measured: the size it has now, where the system's word agrees
		// with the read (a network file system may give a size it cached before).
		os_file_info now;
		bool told = os_file_info_of(o.fd, now) == 0 && now.size <= offset;
		mark(c, WRONG_SIZE, told ? now.size : offset);
		return false;
	}
	auto len = static_cast<std::size_t>(got);
	std::size_t at = first_difference(r, r.block.data(), len, offset, o.t->text);
	if (at < len) {
		long long where = offset + static_cast<long long>(at);
		mark(c, DIFFERS, where);
		if (where >= r.rules->ref_size)
			c.holds = held_index(r, o);
		return false;
	}
	return offset + got < o.end;
}

} // namespace

copy_reader::copy_reader(const copy_rules &r) : rules(&r), ref(r.ref)
{
}

void
check_files(copy_reader &r, const check_target *targets, std::size_t n, long long lo, long long hi)
{
	if (r.block.empty()) // taken at the first file, by the thread that uses it
		r.block.resize(std::min(READ_BLOCK, static_cast<std::size_t>(r.rules->ref_size) +
		                                        NAME_BUFFER_SIZE));
	open_target open[GROUP_MAX];
	std::size_t active = 0;
	for (std::size_t i = 0; i < n; ++i)
		if (open_target_file(r, targets[i], lo, hi, open[active]))
			++active;
	// The files of a group differ in size by a few digits at most, so they go on at the
	// same offsets; one that is done drops out.  A stop ends the reading before the next
	// block of any of them, so that it takes effect soon even where each comes slowly.
	for (long long offset = lo; active > 0; offset += static_cast<long long>(r.block.size())) {
		std::size_t kept = 0;
		for (std::size_t i = 0; i < active; ++i) {
			checked_copy &c = *open[i].t->c;
			if (stopping(*r.rules)) {
				c.v = DAMAGED;
				c.f = UNCHECKED;
				os_close(open[i].fd);
			} else if (check_block(r, open[i], offset)) {
				open[kept++] = open[i];
			} else if (c.v == GOOD && r.rules->hold && lo == 0 && hi == LLONG_MAX) {
				c.held = open[i].fd;
			} else {
				os_close(open[i].fd);
			}
		}
		active = kept;
	}
}

bool
fails_the_run(int err)
{
	return err == EMFILE || err == ENFILE || err == ENOMEM;
}

bool
stopping(const copy_rules &r)
{
	return interrupt_signal() != 0 ||
	       (r.stop != nullptr && r.stop->load(std::memory_order_relaxed)) ||
	       (r.stripes != nullptr && r.stripes->failed.load(std::memory_order_relaxed));
}

int
read_name_of(const copy_rules &r, const checked_copy &c, copy_step &step, char *dest)
{
	const sample_name &n = *r.name;
	if (name_copy(n, c.index, step) != 0)
		return -1;
	if (r.listing != nullptr)
		respell(*r.listing, n, c.index, step.name);
	if (!c.moved) {
		std::memcpy(dest, step.name + n.leaf, std::strlen(step.name + n.leaf) + 1);
		return 0;
	}
	return make_temp_name(step.name + n.leaf, c.random, CLEAN_TAG, dest,
	                      NAME_BUFFER_SIZE + TEMP_NAME_EXTRA);
}

void
check_copies(copy_reader &r, checked_copy *const *cs, std::size_t n, long long lo, long long hi)
{
	copy_step steps[GROUP_MAX];
	char names[GROUP_MAX][NAME_BUFFER_SIZE + TEMP_NAME_EXTRA];
	check_target targets[GROUP_MAX];
	std::size_t named = 0;
	for (std::size_t i = 0; i < n; ++i) {
		if (read_name_of(*r.rules, *cs[i], steps[named], names[named]) != 0) {
			// The run names every copy before it hands it out.
			fail(*cs[i], "cannot name");
			continue;
		}
		const copy_step &step = steps[named];
		targets[named] = check_target{names[named], step.text, step.text_len, false, cs[i]};
		++named;
	}
	check_files(r, targets, named, lo, hi);
}

void
let_go(checked_copy &c)
{
	if (c.held != -1)
		os_close(c.held);
	c.held = -1;
	if (c.lock != -1)
		os_close(c.lock);
	c.lock = -1;
}

checked_copy
merge_parts(checked_copy *parts, std::size_t n)
{
	std::size_t first_bad = 0;
	while (first_bad < n && parts[first_bad].v == GOOD)
		++first_bad;
	checked_copy whole = parts[first_bad < n ? first_bad : 0];
	whole.held = parts[0].held;
	parts[0].held = -1;
	for (std::size_t i = 1; first_bad == n && i < n; ++i)
		if (!same_file(parts[i].file, whole.file))
			mark(whole, REPLACED);
	if (whole.v != GOOD)
		let_go(whole);
	return whole;
}
