#include "leftover.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

leftover
leftover_of(const std::string &entry, const sample_name &n, spelling_rule fold)
{
	leftover t;
	t.name = entry;
	std::size_t len = temp_name_of(entry.c_str(), &t.tag);
	if (len != 0) {
		t.copy.assign(entry, 1, len);
		t.index = copy_index_of(t.copy.c_str(), n, fold);
	}
	return t;
}

bool
copy_name_taken(const os_dir &dir, const leftover &t)
{
	os_file_info info;
	return os_link_info_at(dir, t.copy.c_str(), info) == 0;
}

int
find_leftovers(const os_dir &dir, const sample_name &n, std::vector<leftover> &found)
{
	found.clear();
	return os_list_dir(dir, [&](const char *entry) {
		// Made by the tools with the copy's name as they spell it: no case to fold.
		leftover t = leftover_of(entry, n, EXACT);
		if (t.index != 0)
			found.push_back(std::move(t));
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

// Returns whether t's name in p has gone from the file open as fd: it leads nowhere, or to
// another file.  Where either can't be asked, the judgement that follows says so.
bool
name_gone(const copy_place &p, const leftover &t, int fd)
{
	os_file_info open, named;
	if (os_file_info_of(fd, open) != 0)
		return false;
	if (os_link_info_at(p.dir, t.name.c_str(), named) != 0)
		return errno == ENOENT;
	return !same_file(open, named);
}

// Opens t in p and tries its lock, under the directory's exclusive lock: a file made by a
// run at work is locked before the directory's lock is let go.  Returns the descriptor, or
// -1 with state set.
int
open_locked(const copy_place &p, const leftover &t, leftover_state &state, left_file &f)
{
	os_lock_dir(p.dir, OS_DIR_EXCLUSIVE);
	int fd = os_open_at(p.dir, t.name.c_str(), OS_READ_ENTRY);
	int err = errno;
	int locked = fd != -1 ? os_lock_file(fd) : -1;
	// Its run may have given the file its copy's name and let it go between the open and
	// the lock, which then proves nothing of the name (FUSE may still count both names):
	// only a file its name still leads to is judged.
	bool gone = fd != -1 && locked != 1 && name_gone(p, t, fd);
	os_lock_dir(p.dir, OS_DIR_UNLOCK);
	if (gone) {
		os_close(fd);
		state = LEFT_GONE;
		return -1;
	}
	if (fd == -1) {
		// EBUSY: on Windows, a file another process holds without sharing.
		state = err == ENOENT ? LEFT_GONE : err == EBUSY ? LEFT_LIVE : LEFT_FAILED;
		if (err == ELOOP) {
			state = LEFT_FOREIGN;
			f.why = "a symbolic link";
		}
		f.what = "cannot open";
		f.err = err;
		errno = err;
		return -1;
	}
	// -1: the file system takes no lock, and the temporary is judged by what it holds.
	if (locked == 1) {
		os_close(fd);
		state = LEFT_LIVE;
		return -1;
	}
	return fd;
}

} // namespace

leftover_state
examine_leftover(const leftover_rules &r, const leftover &t, left_file &f)
{
	const copy_place &p = *r.place;
	leftover_state state = LEFT_FAILED;
	int fd = open_locked(p, t, state, f);
	if (fd == -1)
		return state;
	char text[INDEX_TEXT_MAX + 1];
	std::size_t text_len = format_index(t.index, text);
	long long want = r.ref_size + static_cast<long long>(text_len);
	bool whole = t.tag == CLEAN_TAG;
	state = LEFT_FOREIGN;
	if (os_file_info_of(fd, f.info) != 0) {
		state = LEFT_FAILED;
		f.what = "cannot stat";
	} else if (!same_mount(f.info, p.dir_info))
		f.why = "on another file system";
	else if (!f.info.regular)
		f.why = "not a regular file";
	else if (r.sample != nullptr && same_file(f.info, *r.sample))
		f.why = "a hard link of the sample";
	// A copy moved aside keeps the names a backup gave it; sample_fill's file has one.
	else if (!whole && f.info.links > 1)
		f.why = "a file with other names too";
	else if (whole ? f.info.size != want : f.info.size > want)
		f.why = whole ? "not its whole copy" : "not a part of its copy";
	else if (holds_start(fd, f.info.size, r.ref, r.ref_size, text))
		state = LEFT_OURS;
	else if (errno != 0)
		state = LEFT_FAILED;
	else
		f.why = whole ? "not its whole copy" : "not a part of its copy";
	if (state == LEFT_OURS) {
		f.fd = fd;
		return state;
	}
	f.err = errno;
	os_close(fd);
	return state;
}

std::string
foreign_reason(const leftover &t, const left_file &f)
{
	return std::string(f.why) + " (copy " + std::to_string(t.index) +
	       "); move or remove it by hand";
}

std::string
stranded_reason(const leftover &t, const char *copy_name, bool taken)
{
	std::string copy = "copy " + std::to_string(t.index);
	if (taken)
		return "a whole " + copy + ", and " + copy_name +
		       " is taken again; remove this file by hand";
	return copy + ", moved aside by a sample_clean that did not end; run sample_clean";
}

std::string
part_reason(const leftover &t)
{
	return "a part of copy " + std::to_string(t.index) + " that a sample_fill did not finish";
}
