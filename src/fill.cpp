#include "fill.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "copy_name.h"
#include "copy_sequence.h"
#include "interrupt.h"
#include "leftover.h"
#include "options.h"
#include "os.h"
#include "pace.h"
#include "report.h"
#include "sample.h"
#include "work_pool.h"

namespace
{

// A large copy is written in pieces of this size, so that a stop signal is seen between two
// of them and the flushes keep pace with it.
constexpr std::size_t PIECE = std::size_t{1} << 20;

// Copies of this size or more are written under a temporary name and renamed into place
// whole, so that a run killed while writing one leaves no part of it under its name.  Below
// it a rename per copy cost more than the copy on ext4: 1.6 times the time of 100-byte
// copies, 1.2 times that of 64 KiB ones, against a few percent at 1 MiB.
constexpr long long LARGE_COPY = static_cast<long long>(PIECE);

// What the copies counted but not yet flushed may cost the storage: each window a second
// of the device's pace, as the flushes measure it, within these bounds.  A window's flush
// runs on a thread of its own while the next window is written, and the next window ends
// by waiting for it, so that the device works while the tool writes and the tool while the
// device flushes, and at most two windows, about two seconds of the device's work, are
// behind the lines.  A window flushed before the next was written left the device idle while
// the tool filled the cache: 1.7 times the durable floor for 1 MiB copies in an ext4 image,
// whose writes reach its disk only at a flush.  There windows of half a second cost 1.14
// times the floor, of a second 1.08 to 1.17, of two 1.18: a loop device takes no writes
// while it serves a flush, so its copying in and its disk's writing follow one another at
// any window size.  Starting each piece's write-back as it was written (sync_file_range)
// cost 1.5 times for 1 MiB copies, and gained nothing that showed for 64 MiB ones.  The
// first window is small, for the slowest device: 1 MiB at 4 MiB/s is a quarter of a second.
constexpr double LAG_SECONDS = 1.0;
constexpr long long MIN_WINDOW = 1LL << 20;
constexpr long long FIRST_WINDOW = MIN_WINDOW;
constexpr long long MAX_WINDOW = 4LL << 30;

// Where each file is flushed on its own (os_flushes_each_file), a window's copies stay open
// until its flush, which flushes and closes them behind the writing: at most this many a
// window, two windows at once, and the run's own few descriptors beside them.  Ending a
// window of small copies sooner would cost a flush of the drive's cache more often.
constexpr long HELD_MAX = 1024;
constexpr long SPARE_FILES = 16;

// The storage's unit: a file costs at least a block for its bytes and one for its entry and
// inode, whatever its size.
constexpr long long BLOCK = 4096;

using steady = std::chrono::steady_clock;

// The copies written since the storage was last flushed.
struct flush_window {
	int first = 0; // 0 when there is none
	int last = 0;
	long long cost = 0; // in bytes the storage writes, as BLOCK counts them
	long long limit = FIRST_WINDOW;
	bool touched = false;                     // whether a file was made since, whole or not
	steady::time_point paced = steady::now(); // when the last flush ended, or the run began
	bool hold = false;     // each copy held open for the window's flush (os_flushes_each_file)
	std::vector<int> held; // those copies, to flush and close
	std::size_t held_max = HELD_MAX;
};

// Returns whether w is full: its cost reached its limit, or it holds all the copies it may.
bool
window_full(const flush_window &w)
{
	return w.cost >= w.limit || w.held.size() >= w.held_max;
}

// Returns errno, or EIO where a failed call left it unset, so that a failure is never
// mistaken for success.
int
last_error()
{
	return errno != 0 ? errno : EIO;
}

// Flushes and closes each of the copies held, then flushes d's volume.  Returns 0, or the
// errno of the first failure: the others are flushed and closed all the same.
int
flush_window_files(const os_dir &d, std::vector<int> &held)
{
	int err = 0;
	for (int fd : held) {
		if (os_flush_file(fd) != 0 && err == 0)
			err = last_error();
		// A network file system may report a failed write only here.
		if (os_close_written(fd) != 0 && err == 0)
			err = last_error();
	}
	held.clear();
	if (os_flush_volume(d) != 0 && err == 0)
		err = last_error();
	return err;
}

// The flush of a window of copies, which runs on a thread of its own while the next window
// is written; where the system gives no thread, it runs when it is waited for.
struct flush_behind {
	const os_dir &dir;
	bool running = false; // sent off and not yet waited for
	int first = 0;        // the window it covers, as flush_window holds it
	int last = 0;
	long long cost = 0;
	std::vector<int> held;
	int err = 0; // written by the flush, read once it is waited for
	steady::time_point ended;
	work_pool pool;

	explicit flush_behind(const os_dir &d)
	    : dir(d), pool(2, [this](int, std::size_t) {
		      err = flush_window_files(dir, held);
		      ended = steady::now();
	      })
	{
	}
};

// Prints "error : cannot flush COPY: REASON" for the copies first to last of n, reason
// strerror(err), or "... FIRST to LAST (N copies): REASON": none of them is known to be on
// the storage.  With first 0, no whole copy was in the flush: the line names the sample's
// directory.
void
report_unflushed(std::FILE *out, const sample_name &n, int first, int last, int err)
{
	if (first == 0) {
		std::string dir(n.path, n.leaf);
		report_flush_error(out, dir.empty() ? "." : dir.c_str(), err);
		return;
	}
	copy_step step;
	(void)name_copy(n, first, step);
	std::string which = step.name;
	if (last != first) {
		(void)name_copy(n, last, step);
		which += std::string(" to ") + step.name + " (" + std::to_string(last - first + 1) +
		         " copies)";
	}
	report_flush_error(out, which.c_str(), err);
}

// Waits for the flush f, if one runs, and sizes the window w after it from the device's
// pace: the bytes of the window f covered over the time from the flush before to its end.
// The window at most doubles: a burst that a device takes into a cache of its own is not
// its pace.  Returns 0, or 1 after printing the failure, which names every whole copy of n
// not known to be on the storage: f's and w's, which f may have covered in part.
int
await_flush(const sample_name &n, flush_window &w, flush_behind &f, std::FILE *out)
{
	if (!f.running)
		return 0;
	f.pool.wait();
	f.running = false;
	if (f.err != 0) {
		int first = f.first != 0 ? f.first : w.first;
		int last = w.first != 0 ? w.last : f.last;
		// Named here: the run's last flush covers them without a second line.
		w.first = 0;
		report_unflushed(out, n, first, last, f.err);
		return 1;
	}
	double seconds = std::chrono::duration<double>(f.ended - w.paced).count();
	if (seconds > 0)
		w.limit = std::clamp(
		    static_cast<long long>(static_cast<double>(f.cost) / seconds * LAG_SECONDS),
		    MIN_WINDOW, std::min(MAX_WINDOW, 2 * w.limit));
	w.paced = f.ended;
	return 0;
}

// Ends the window w of n's copies: waits for the flush of the window before (await_flush)
// and sends this one's off to f, a new window begun.  A copy may be partly written: the
// flush covers what was written of it too.  Returns 0, or 1 after printing a failure.
int
send_flush(const sample_name &n, flush_window &w, flush_behind &f, std::FILE *out)
{
	if (await_flush(n, w, f, out) != 0)
		return 1;
	f.first = w.first;
	f.last = w.last;
	f.cost = w.cost;
	f.held.swap(w.held);
	f.running = true;
	w.first = 0;
	w.cost = 0;
	w.touched = false;
	f.pool.start(1);
	return 0;
}

// The run's last flush: waits for the one sent off, then flushes the window w of n's
// copies in p, closing those it holds.  Returns 0 once every copy counted is on the
// storage, or 1 after printing a failure.
int
flush_last(const copy_place &p, const sample_name &n, flush_window &w, flush_behind &f,
           std::FILE *out)
{
	int status = await_flush(n, w, f, out);
	// With no copy unnamed, only a copy that failed or was stopped, and is gone, or copies
	// already named: a write back of them that failed is still this run's to see.  Left
	// unseen, it would be reported by the next run's first flush on the volume as its own
	// (sample_clean after a fill that ran out of space on NFS).
	// A copy held open is in the window: w.first is set.
	if (w.first == 0 && !w.touched)
		return status;
	int err = flush_window_files(p.dir, w.held);
	if (err != 0 && w.first != 0) {
		report_unflushed(out, n, w.first, w.last, err);
		return 1;
	}
	return status;
}

// Returns why the entry name in p may not be replaced by a new copy, or null where it may: a
// regular file that is not the sample, on the directory's own mount, or a symbolic link that
// does not lead to the sample (the link goes, not what it leads to), or no entry by now.
const char *
refusal(const copy_place &p, const char *name, const sample &s)
{
	os_file_info info;
	if (os_link_info_at(p.dir, name, info) != 0)
		return errno == ENOENT ? nullptr : os_error_text(errno);
	if (info.link) {
		// Asked of the name, not of an open file: a link may lead to a device.
		os_file_info target;
		return os_stat_at(p.dir, name, target) == 0 && same_file(target, s.file)
		           ? "it is the sample itself"
		           : nullptr;
	}
	if (same_file(info, s.file))
		return "it is the sample itself";
	if (info.directory)
		return os_error_text(EISDIR);
	if (!info.regular)
		return "not a regular file";
	if (!same_mount(info, p.dir_info))
		return "on another file system";
	return nullptr;
}

// The file a copy is being written to.
struct copy_file {
	int fd = -1;
	char temp[NAME_BUFFER_SIZE] = {}; // its temporary name, "" where it has its own
};

// Returns the name c is written under, as the lines give it: its path.
std::string
written_name(const copy_place &p, const copy_step &copy, const copy_file &c)
{
	return c.temp[0] == '\0' ? std::string(copy.name) : std::string(copy.name, p.leaf) + c.temp;
}

// Prints "error wp" and the line for a copy that can't be created, for reason.
void
report_uncreated(std::FILE *out, const copy_step &copy, const char *reason)
{
	std::fprintf(out, "error wp\n");
	report_refusal(out, "cannot create", copy.name, reason);
}

// Creates a temporary for copy in p into c, its random part drawn from random.  Returns 0,
// or 1 after printing why not.
int
create_temp(const copy_place &p, const copy_step &copy, random_pool &random, copy_file &c,
            std::FILE *out)
{
	const char *leaf = copy.name + p.leaf;
	// A name taken by chance, or made to be taken, is drawn again.
	for (int tries = 0; tries < 16; ++tries) {
		unsigned char bytes[TEMP_RANDOM_LEN];
		if (draw_random(random, bytes) != 0 ||
		    make_temp_name(leaf, bytes, FILL_TAG, c.temp, sizeof c.temp) != 0)
			break;
		// Locked before the directory's lock is let go: another run that finds the name
		// finds a live run's temporary (leftover.h).
		os_lock_dir(p.dir, OS_DIR_SHARED);
		c.fd = os_create_at(p.dir, c.temp);
		int err = errno;
		if (c.fd != -1)
			(void)os_lock_file(c.fd);
		os_lock_dir(p.dir, OS_DIR_UNLOCK);
		if (c.fd != -1)
			return 0;
		errno = err;
		if (errno != EEXIST)
			break;
	}
	report_uncreated(out, copy, os_error_text(errno));
	return 1;
}

// Gives copy's name in p to a new file through make(false), which refuses a name that is
// taken (EEXIST), or where one is and refusal lets it go, through make(true), which replaces
// it.  Each returns whether it did.  Returns 0, or 1 after printing "error wp" and why not.
template <class Make>
int
take_name(const copy_place &p, const copy_step &copy, const sample &s, Make make, std::FILE *out)
{
	if (make(false))
		return 0;
	const char *reason = os_error_text(errno);
	if (errno == EEXIST) {
		reason = refusal(p, copy.name + p.leaf, s);
		if (reason == nullptr && make(true))
			return 0;
		if (reason == nullptr)
			reason = os_error_text(errno);
	}
	report_uncreated(out, copy, reason);
	return 1;
}

// Creates copy in p into c: under a temporary name (its random part from random) where it is
// large, else under its own name, where a file that may be replaced (refusal) is removed
// first.  Returns 0, or 1 after printing "error wp" and why not.
int
create_copy(const copy_place &p, const copy_step &copy, long long size, const sample &s,
            random_pool &random, copy_file &c, std::FILE *out)
{
	if (size >= LARGE_COPY)
		return create_temp(p, copy, random, c, out);
	// Creating exclusively costs nothing extra in the usual case, where the name is free,
	// and is the only way to learn without a race that it was not.  It never follows a
	// link, even a dangling one.  A taken name gets a new file in place of the old one,
	// never written into it: its other names keep their bytes.  A rename over it would keep
	// the name whole meanwhile, but cost as much again as the copy (LARGE_COPY).
	const char *leaf = copy.name + p.leaf;
	return take_name(
	    p, copy, s,
	    [&](bool replace) {
		    if (replace && os_remove_at(p.dir, leaf) != 0 && errno != ENOENT)
			    return false;
		    return (c.fd = os_create_at(p.dir, leaf)) != -1;
	    },
	    out);
}

// Removes c's name from p, after a failure or a stop, and lets its file go: a part of a copy
// left under a copy's name would pass for a short copy.  Returns 1, after printing why the
// name can't be removed, if so.
int
abandon(const copy_place &p, const copy_step &copy, copy_file &c, std::FILE *out)
{
	if (c.fd != -1)
		os_close(c.fd);
	c.fd = -1;
	const char *name = c.temp[0] != '\0' ? c.temp : copy.name + p.leaf;
	if (os_remove_at(p.dir, name) != 0)
		report_error(out, "cannot remove", written_name(p, copy, c).c_str(), errno);
	return 1;
}

// Moves c, a temporary holding all of copy, to copy's name in p, in place of a file there
// that may be replaced (refusal).  Returns 0, or 1 after printing "error wp" and why not.
int
rename_into_place(const copy_place &p, const copy_step &copy, const sample &s, copy_file &c,
                  std::FILE *out)
{
	return take_name(
	    p, copy, s,
	    [&](bool replace) {
		    return os_rename_at(p.dir, c.fd, c.temp, copy.name + p.leaf, replace) == 0;
	    },
	    out);
}

// Where a run stands, for write_copy.
struct fill_state {
	const copy_place &place;
	const sample_name &name;
	const sample &s;
	char *buf; // the sample with room for an index text after it, or null for a large one
	flush_window window;
	flush_behind &flusher;
	random_pool random; // for the temporaries' names
	bool held = false;  // whether a copy was offered to os_hold_for_flush
};

// What write_bytes came to.
enum written { WRITTEN, WRITE_FAILED, FLUSH_FAILED, STOPPED };

// Writes copy's content to c: the sample's bytes, then the index text, in one write from
// st.buf where it is given, else in PIECEs from the sample's block, each counted to the
// window: where a large copy fills it, the window ends then, so that on a slow device the
// cache never holds much more than two windows, and a stop need not wait for it to drain.
// Returns what came of it; a stop signal is seen between two pieces.
written
write_bytes(fill_state &st, const copy_file &c, const copy_step &copy, std::FILE *out)
{
	auto size = static_cast<std::size_t>(st.s.size);
	if (st.buf != nullptr) {
		std::memcpy(st.buf + size, copy.text, copy.text_len);
		return os_write(c.fd, st.buf, size + copy.text_len) == 0 ? WRITTEN : WRITE_FAILED;
	}
	flush_window &w = st.window;
	for (std::size_t done = 0; done < size;) {
		if (interrupt_signal() != 0)
			return STOPPED;
		std::size_t part = std::min(size - done, PIECE);
		if (os_write(c.fd, st.s.bytes.get() + done, part) != 0)
			return WRITE_FAILED;
		done += part;
		w.cost += static_cast<long long>(part);
		if (window_full(w) && done < size) {
			if (send_flush(st.name, w, st.flusher, out) != 0)
				return FLUSH_FAILED;
			// The rest of the copy is the new window's: should it fail, the run's
			// last flush must still see the write back of what was written of it.
			w.touched = true;
		}
	}
	return os_write(c.fd, copy.text, copy.text_len) == 0 ? WRITTEN : WRITE_FAILED;
}

// Writes copy of st.s and adds it to st.window.  Returns 0 once the copy is written under
// its name, and closed or, where each file is flushed on its own, held in the window for its
// flush; 1 after printing why not, the copy removed (or why it could not be), or after a
// stop signal, the copy removed.
int
write_copy(fill_state &st, const copy_step &copy, std::FILE *out)
{
	const copy_place &p = st.place;
	long long size = st.s.size + static_cast<long long>(copy.text_len);
	copy_file c;
	if (create_copy(p, copy, size, st.s, st.random, c, out) != 0)
		return 1;
	// Where the directory can't carry the flush, the run's first file does: it is on the
	// volume, and opened before the run's first byte.
	if (!st.held)
		os_hold_for_flush(p.dir, c.temp[0] != '\0' ? c.temp : copy.name + p.leaf);
	st.held = true;
	st.window.touched = true;
	written how = write_bytes(st, c, copy, out);
	if (how == STOPPED || how == FLUSH_FAILED)
		return abandon(p, copy, c, out);
	if (how == WRITE_FAILED) {
		report_error(out, "cannot write", copy.name, last_error());
		return abandon(p, copy, c, out);
	}
	if (c.temp[0] != '\0' && rename_into_place(p, copy, st.s, c, out) != 0)
		return abandon(p, copy, c, out);
	c.temp[0] = '\0';
	flush_window &w = st.window;
	if (w.first == 0)
		w.first = copy.index;
	w.last = copy.index;
	// Its blocks and its entry, less the pieces already counted.
	w.cost += (size + BLOCK - 1) / BLOCK * BLOCK + BLOCK -
	          (st.buf != nullptr ? 0 : static_cast<long long>(st.s.size));
	if (w.hold) {
		// Its flush and close go with the window's, behind the writing: a failure of
		// either is the window's, and names the copy with the others.
		w.held.push_back(c.fd);
		return 0;
	}
	// A network file system may report a failed write only here.
	if (os_close_written(c.fd) != 0) {
		c.fd = -1;
		report_error(out, "cannot write", copy.name, last_error());
		return abandon(p, copy, c, out);
	}
	return 0;
}

// Deals with the temporaries of n's copies that an earlier run left in p, each proven first
// (examine_leftover): removes, with a line, those of sample_fill's that hold no more than a
// part of their copy, and keeps the others; what a live run holds is left alone.  Returns
// 0, or 1 after printing a line for each kept: the run must not start beside them.
int
clear_leftovers(const copy_place &p, const sample_name &n, const sample &s, std::FILE *out)
{
	std::vector<leftover> found;
	// Where the directory can't be listed, nothing is known of them: the run goes on.
	(void)find_leftovers(p.dir, n, found);
	std::string dir(n.path, n.leaf);
	const leftover_rules rules{&p, s.bytes.get(), s.size, &s.file};
	int status = 0;
	for (const leftover &t : found) {
		std::string name = dir + t.name;
		left_file f;
		leftover_state state = examine_leftover(rules, t, f);
		if (state == LEFT_GONE || state == LEFT_LIVE)
			continue;
		if (state == LEFT_OURS && t.tag != CLEAN_TAG) {
			int gone = os_remove_proven(p.dir, t.name.c_str(), f.info, f.fd);
			if (gone == 0)
				std::fprintf(out, "removed %s: %s\n", name.c_str(),
				             part_reason(t).c_str());
			if (gone == 0 || (gone == -1 && errno == ENOENT))
				continue;
			status = 1;
			if (gone == -1)
				report_error(out, "cannot remove", name.c_str(), errno);
			else
				report_refusal(out, "kept", name.c_str(),
				               "replaced while it was read");
			continue;
		}
		status = 1;
		if (state == LEFT_FAILED) {
			report_error(out, f.what, name.c_str(), f.err);
			continue;
		}
		std::string reason = state == LEFT_FOREIGN ? foreign_reason(t, f) : "";
		if (state == LEFT_OURS) {
			os_close(f.fd);
			reason =
			    stranded_reason(t, (dir + t.copy).c_str(), copy_name_taken(p.dir, t));
		}
		report_refusal(out, "kept", name.c_str(), reason.c_str());
	}
	return status;
}

} // namespace

std::size_t
write_buffer_size(std::size_t sample_size)
{
	// A copy that fits the buffer leaves in one write.  A larger sample is written
	// straight from its block, and the index after it: a second write costs no more than
	// copying a large sample once more (measured at 64 KiB).
	return std::clamp(sample_size + NAME_BUFFER_SIZE, std::size_t{4096}, std::size_t{32} << 10);
}

bool
print_fill_info(const char *arg, std::FILE *out)
{
	const command_syntax syntax{
	    "sample_fill",
	    "SAMPLE",
	    "Writes numbered copies of SAMPLE beside it (data.bin: data_1.bin, data_2.bin, ...),\n"
	    "each the sample's bytes and then its index, until SAMPLE and its copies hold 5 GiB\n"
	    "(5368709120 bytes); then waits for Enter.  Only the first argument is used: a\n"
	    "sample named --help is given as ./--help.\n",
	    nullptr,
	    0,
	    1,
	    1,
	    false};
	return print_info(syntax, arg, out);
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
	// Named after the file the sample is, however its name was spelt.
	std::string stored = os_stored_path(argv[1]);
	const char *path = stored.c_str();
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
	// Refused before the first copy, not partway through the set; sample_clean must be
	// able to move any copy aside under a temporary name too.
	read_name_limit(dir, n);
	if (!names_fit(n, last_copy_index(s.size, want_size), out, TEMP_NAME_EXTRA))
		return 1;
	if (clear_leftovers(place, n, s, out) != 0)
		return 1;
	os_hold_for_flush(dir, file_name_of(n));

	auto size = static_cast<std::size_t>(s.size);
	std::size_t buf_size = write_buffer_size(size);
	block_ptr buf;
	if (size + NAME_BUFFER_SIZE <= buf_size) {
		if (!(buf = alloc_block(buf_size))) {
			report_error(out, "cannot load", path, ENOMEM);
			return 1;
		}
		std::memcpy(buf.get(), s.bytes.get(), size);
	}
	// "%.0f" goes through multi-precision arithmetic: thousands of instructions a line.
	// The running total is a sum of byte counts, a whole number held exactly, so "%lld"
	// prints the same text; the wanted size is formatted once.
	char want_text[64];
	std::snprintf(want_text, sizeof want_text, "%.0f", want_size);
	report_pace pace;
	flush_behind flusher(dir);
	fill_state st{place, n, s, buf.get(), {}, flusher, {}};
	st.window.hold = os_flushes_each_file();
	if (st.window.hold)
		st.window.held_max = static_cast<std::size_t>(
		    std::clamp((os_allow_open_files(2 * HELD_MAX + SPARE_FILES) - SPARE_FILES) / 2,
		               1L, HELD_MAX));
	copy_step copy;
	double total = s.size;
	int status = 0;
	int more;
	while ((more = next_copy(n, total, want_size, copy)) == 1) {
		// Checked only where another copy is due: a run that reached its total is complete.
		// A report that can't be written, such as a pipe whose reader went away while
		// SIGPIPE is ignored, would leave a set that no line accounts for.
		if (interrupt_signal() != 0 || std::ferror(out)) {
			status = 1;
			break;
		}
		if (before_copy)
			before_copy(copy.index);
		if (write_copy(st, copy, out) != 0) {
			status = 1;
			break;
		}
		total += static_cast<double>(size + copy.text_len);
		std::fprintf(out, "processing %d, size %lld / %s\n", copy.index,
		             static_cast<long long>(total), want_text);
		paced_flush(out, pace);
		// After the copy's line: a flush that fails names only copies on their names, and
		// leaves none that no line counts.  The last window is the run's last flush.
		if (window_full(st.window) && total < want_size &&
		    send_flush(n, st.window, flusher, out) != 0) {
			status = 1;
			break;
		}
	}
	if (more < 0) {
		report_unnamed_copy(out, n, copy.index);
		status = 1;
	}
	// What the lines counted is on the storage before the run ends, whatever ended it.
	if (flush_last(place, n, st.window, flusher, out) != 0)
		status = 1;
	// A stop says so last, after the flush's own line.
	if (status != 0)
		(void)report_interrupt(out);
	return status;
}
