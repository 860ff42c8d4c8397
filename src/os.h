#pragma once

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

// Every call into the operating system that the standard library does not offer, with one
// implementation for POSIX (posix/os.cpp) and one for Windows (win/os.cpp).  Files are
// named by the C runtime's descriptors on both; every function that fails sets errno.

// The characters that end a directory name in a path.
extern const char OS_SEPARATORS[];

// The most bytes one read or write of a stream may ask for.
extern const std::size_t OS_IO_MAX;

// What os_name_max counts on the system's own file systems, for the lines that name a
// limit: "bytes", or "characters" where they count UTF-16 units.
extern const char OS_NAME_UNIT[];

// What a file is, as far as the tools care.
struct os_file_info {
	bool regular = false;
	bool directory = false;
	bool link = false; // a symbolic link (on Windows, any reparse point), seen as itself
	long long size = 0;
	unsigned long links = 1; // the names the file has
	// Together they name the file whichever path leads to it (a hard or symbolic link).
	unsigned long long volume = 0;
	unsigned long long id = 0;
	// The mount the file was reached through, where the system tells (0 where not): a file
	// bind-mounted from the same volume differs from its directory only in this.
	unsigned long long mount = 0;
};

// Returns whether a and b are the status of one file.
inline bool
same_file(const os_file_info &a, const os_file_info &b)
{
	return a.volume == b.volume && a.id == b.id;
}

// Returns whether a and b are one file of one size.  Not its times: a network file system
// may set those later on its own, as Samba does for writes its client closed lazily.
inline bool
same_sized_file(const os_file_info &a, const os_file_info &b)
{
	return same_file(a, b) && a.size == b.size;
}

// Returns whether a and b lie on one mount: by the mounts where the system tells, since an
// overlay or a Btrfs volume may name a file's device apart from its directory's; else by
// their volumes.
inline bool
same_mount(const os_file_info &a, const os_file_info &b)
{
	return a.mount != 0 && b.mount != 0 ? a.mount == b.mount : a.volume == b.volume;
}

// A directory held open for a whole run: every name a tool uses in it is resolved against
// it, never walked again by path, so that the directory renamed or swapped for a link
// meanwhile does not move the run.
struct os_dir {
	os_dir() = default;
	os_dir(const os_dir &) = delete;
	os_dir &operator=(const os_dir &) = delete;
	~os_dir(); // lets go of the directory

	int fd = -1; // the directory itself, as the C runtime names it
	// Where the seam reaches the names in it: on POSIX as the sample's path gave it ("" for
	// the current directory), on Windows its full path, ending in a separator.
	std::string path;
	// Set once a rename that refuses to replace was found missing here (FUSE answers
	// each such call only to refuse it, a round trip each on a share): not tried again.
	mutable std::atomic<bool> no_excl_rename{false};
	// A file on the directory's volume, held by os_hold_for_flush (-1: none).
	mutable int flush_fd = -1;
};

// How os_open_at opens a name.
enum os_open_mode {
	OS_READ_FOLLOW, // for reading, through a symbolic link (the sample may be one)
	OS_READ_ENTRY,  // for reading the entry itself: a link is refused with ELOOP
};

// Returns size bytes of fresh, zeroed memory, in huge pages where the system offers them, or
// null.
char *os_alloc(std::size_t size);

// Gives back a block from os_alloc of size bytes.
void os_free(char *p, std::size_t size);

// Returns path with its file name as the system will store it: on Windows without the
// trailing dots and spaces that Win32 drops from a name (unless path begins with \\?\, which
// takes a name as it is), so that the copies are named after the file the sample is; a
// name of dots and spaces alone is left as it is.  Elsewhere, path itself.
std::string os_stored_path(const char *path);

// Opens path for reading, without blocking on a FIFO that has no writer.  Returns a
// descriptor, or -1; on Windows with errno ENODEV where the name is one that Win32 takes for
// a device (con.bin on Windows 10), which is never opened.
int os_open_read(const char *path);

// Opens the directory path ("" for the current one) into d, to hold it for the run: where
// it can be searched but not read, still for opening names in it.  On Windows, the directory
// can't be renamed while it is held.  Returns 0, or -1.
int os_open_dir(const char *path, os_dir &d);

// Opens the existing name (a file name, no directory) in d as how says, without blocking on
// a FIFO.  Returns a descriptor, or -1 with errno set to ELOOP where an entry mode meets a
// symbolic link (on Windows, any reparse point), or ENODEV as os_open_read gives it.
int os_open_at(const os_dir &d, const char *name, os_open_mode how);

// Creates name in d for writing in binary, failing with EEXIST where the name is taken (even
// by a dangling link), so that nothing is ever written into a file that was there.  The
// descriptor can also rename and flush the file.  Returns it, or -1.
int os_create_at(const os_dir &d, const char *name);

// Writes the n bytes at buf to fd, going on after short writes.  Returns 0, or -1.
int os_write(int fd, const char *buf, std::size_t n);

// Renames from, a file created by os_create_at in d and open as fd, to to in d.  Without
// replace, fails with EEXIST where to is taken; with it, puts the file in place of whatever
// entry to names (never a directory) at once, so that the name never leads to a part of
// either.  Returns 0, or -1.
int os_rename_at(const os_dir &d, int fd, const char *from, const char *to, bool replace);

// Fills buf with n random bytes from the system, fit to make names nobody can guess.
// Returns 0, or -1.
int os_random(unsigned char *buf, std::size_t n);

// Makes what was written to fd reach the storage, where the system has no cheaper flush of
// many files at once than one per file (Windows, with the file's metadata; macOS, short of
// the drive's own cache); elsewhere does nothing, os_flush_volume doing it all.  Returns 0,
// or -1.
int os_flush_file(int fd);

// Returns whether each file written must go through os_flush_file, on a descriptor still
// open, before os_flush_volume puts it on the storage: false where os_flush_volume does it
// all (Linux).
bool os_flushes_each_file();

// Where d's own handle can't flush its volume (Linux: a directory held only to search it),
// holds the file name in d for os_flush_volume, if it is on d's volume: called before the
// writes to flush, so that a write that fails later is reported through it.  Does nothing
// where a file is held already, and on Windows.
void os_hold_for_flush(const os_dir &d, const char *name);

// Waits until what was written, renamed and removed in d is on the storage, the drive's own
// cache included: Linux flushes the whole file system through d's handle or the file held
// for it, reporting a write that failed since it was opened or last flushed; where neither
// can, nothing is flushed and errno is EBADF.  Other threads may write meanwhile.  Returns
// 0, or -1.
int os_flush_volume(const os_dir &d);

// Makes the reads of the n bytes at offset of fd (n 0: to its end) come from the storage, not
// from this machine's cache of it: Linux drops the pages cached (those still to be written stay),
// macOS reads fd uncached and drops the pages of the range already cached, once written,
// Windows reads it through a handle that bypasses the cache.
// Returns 0, or -1.
int os_bypass_cache(int fd, long long offset, long long n);

// Removes the entry name from d, a file or a link, never a directory.  Returns 0, or -1.
// On Windows the name goes at once, even while another process holds the file open, where
// the system deletes with POSIX semantics (Windows 10 1709 and later, on NTFS); elsewhere a
// file that another process holds open is left, and the call fails with EBUSY, rather than
// leave its name behind until that process lets go.
int os_remove_at(const os_dir &d, const char *name);

// Removes name from d, as os_remove_at does, where it is still the file proven (its volume,
// id and size, not a link), whose descriptor held the caller kept open so that no file made
// meanwhile could take its id.  held is closed, and set to -1, once the name is looked up,
// before the removal: where a file goes only with its last descriptor (Windows, an SMB
// share), it goes at once.  Returns 0 once removed; 1, removing nothing, where name now leads
// elsewhere; or -1.  On Windows the file is deleted through the handle whose identity was
// checked, so nothing can come between; on POSIX a file put in its place between the look-up
// and the removal would go.
int os_remove_proven(const os_dir &d, const char *name, const os_file_info &proven, int &held);

// os_remove_proven for name, a temporary name only this run knows: on POSIX without the
// look-up, which would cost a call per copy and prove nothing that the name's privacy does
// not, so that the name goes as it is; on Windows as os_remove_proven, the check costing
// nothing there.
int os_remove_temp(const os_dir &d, const char *name, const os_file_info &proven, int &held);

// Renames from in d to to, a fresh name of this run's, never replacing a file that bears it:
// fails with EEXIST where to is taken.  Where the file system takes no such rename (FUSE),
// to is looked up just before a plain rename.  Returns 0, or -1.
int os_rename_aside(const os_dir &d, const char *from, const char *to);

// Renames from in d back to to, a name someone else may have taken meanwhile, never
// replacing what bears it: fails with EEXIST where to is taken.  Where the file system takes
// no such rename, through a hard link, which fails where the name is taken, or where it
// takes no links either, to is looked up just before a plain rename.  Returns 0, or -1.
int os_rename_back(const os_dir &d, const char *from, const char *to);

// Takes an exclusive lock on the open file fd without waiting, held until fd is closed: the
// mark by which another run knows a temporary as one a live run holds (flock on POSIX; on
// Windows a byte beyond any end of file, so that no read is refused).  Returns 0 once held;
// 1 where another open file holds it; or -1 where the file system takes no such lock.
int os_lock_file(int fd);

// How os_lock_dir holds a directory.
enum os_dir_lock {
	OS_DIR_SHARED,    // while a file is made in it and locked
	OS_DIR_EXCLUSIVE, // while another run's temporary is opened and its lock tried
	OS_DIR_UNLOCK,
};

// Takes the lock of d as how says, waiting for it, or lets it go: a file found and locked
// under the exclusive lock was never caught between its creation and its own lock.  Does
// nothing where d can't be locked (Windows, where a directory takes no lock; a directory
// held only to search it).
void os_lock_dir(const os_dir &d, os_dir_lock how);

// Returns the descriptor under stream, or -1 where it has none (a memory stream).
int os_stream_descriptor(std::FILE *stream);

// Returns whether fd takes writes now, as far as a write of nothing tells: not one open for
// reading only, nor a device that refuses every write (/dev/full), nor a pipe or socket whose
// reader is gone.  -1, or a descriptor the system can't tell of, takes them.
bool os_takes_writes(int fd);

// Reads the status of the entry name in d, without following a symbolic link, into info: a
// link (on Windows, any reparse point) is not regular.  Returns 0, or -1.
int os_link_info_at(const os_dir &d, const char *name, os_file_info &info);

// Reads the status of what name in d leads to, through symbolic links, into info, without
// opening it (a link to a device opens nothing).  Returns 0, or -1.
int os_stat_at(const os_dir &d, const char *name, os_file_info &info);

// Returns the most units a file name in d may have (on Windows, as many as the longest
// path the system takes leaves to a name in d), or -1 where the system does not tell;
// sets utf16 where those units are UTF-16 code units, as Windows and the file systems of
// its kind (exFAT, NTFS, FAT) count a name, else bytes.
long os_name_max(const os_dir &d, bool &utf16);

// Returns 1 where the file system of d tells that it folds the case of names, 0 where it
// tells that it does not, and -1 where it does not tell.
int os_folds_case(const os_dir &d);

// Returns whether descriptor 0 is a terminal whose foreground this process is not in, so
// that reading it would stop the process rather than return.
bool os_input_would_stop();

// Returns a binary stream with mode ("rb", "wb") over fd, or null.
std::FILE *os_stream(int fd, const char *mode);

// Fills info for the open file fd.  Returns 0, or -1.  A device or a pipe gives 0 with
// info.regular false.
int os_file_info_of(int fd, os_file_info &info);

// Reads up to n bytes at offset of fd into buf, going on after short reads, without moving a
// position that other threads share, whatever alignment os_bypass_cache asks of the reads.
// Returns the count, short only at end of file, or -1.
long long os_read_at(int fd, char *buf, std::size_t n, long long offset);

// Tells the system that fd will be read once from start to end.  Only advice.
void os_advise_sequential(int fd);

// Closes fd, which was only read or is given up.
void os_close(int fd);

// Closes fd, open for writing.  Returns 0, or -1 where the system reports that what was
// written may be lost.
int os_close_written(int fd);

inline os_dir::~os_dir()
{
	if (fd != -1)
		os_close(fd);
	if (flush_fd != -1)
		os_close(flush_fd);
}

// Moves stream to offset from whence (SEEK_SET, SEEK_END), with 64-bit offsets.  Returns 0,
// or -1.
int os_seek(std::FILE *stream, long long offset, int whence);

// Returns the position of stream, with 64-bit offsets, or -1.
long long os_tell(std::FILE *stream);

// Calls each with the name of every entry of the directory d, from its start.  Returns 0, or
// -1 when it can't be listed to its end.
int os_list_dir(const os_dir &d, const std::function<void(const char *)> &each);

// Raises the number of descriptors this process may hold open at once toward want, as far
// as the system lets it; where the system grows its table of them at a cost to every
// thread, grows it now, before the threads that will open them start.  Returns the number
// then allowed.
long os_allow_open_files(long want);

// Returns the number of cores this process may run on (at least 1): its affinity mask, as
// nproc counts.
int os_usable_cores();

// Reads into text the CPU quota of this process's control group ("QUOTA PERIOD" or
// "max PERIOD", as cgroup v2's cpu.max holds it), the tightest of its group and the groups
// above.  Returns 0, or -1 where there is none to read.
int os_cpu_max(std::string &text);

// Reads into text whether the disk under the directory d spins ("1" or "0", as Linux's
// queue/rotational holds it): the disk at the bottom, through a loop device to the disk
// of its backing file and through a device-mapper or RAID volume to those it is made of
// (one that spins makes it "1"), since those say 1 whatever lies below; a virtio disk is
// a virtual machine's, "0" whatever its flag says.  Returns 0, or -1 where the system
// does not tell.
int os_rotational(const os_dir &d, std::string &text);

// Counts into cached the pages of the open file fd that this machine's cache holds, of
// pages in all.  Returns 0, or -1 where the system does not tell.
int os_cached_pages(int fd, long long &cached, long long &pages);

// Returns whether descriptor fd is a terminal.
bool os_is_terminal(int fd);

// Returns the reason strerror gives for the errno value err, in words of the system's own
// where strerror's would mislead: on Windows, EBUSY is a file in use by another process.
const char *os_error_text(int err);

// Standard output as os_show_output routed it to the console.
struct os_console_output;

// Where standard output is a console that would show the tool's UTF-8 in a code page of its
// own (Windows), routes it through a pipe to a thread that shows it there as UTF-16, line by
// line as it comes; output that is redirected stays the bytes written.  Call before the
// first write to stdout.  Returns what os_end_output takes, or null where nothing was routed.
os_console_output *os_show_output();

// Waits until the console shows what standard output was given (the caller has flushed
// stdout), then gives standard output back as it was and frees route.  Takes null too.
void os_end_output(os_console_output *route);

// Returns whether descriptor fd (0, 1 or 2) is open.
bool os_std_fd_open(int fd);

// Opens the null device as descriptor fd (0, 1 or 2), read-only, where fd is closed.
// Returns 0, or -1.
int os_open_null_as(int fd);

// Makes a write to a pipe whose reader is gone fail with EPIPE rather than end the process
// (SIGPIPE ignored); nothing where there is no such signal.
void os_ignore_broken_pipe();

// Makes handler catch sig, unless sig is ignored.  System calls that it interrupts go on
// where the system can restart them.
void os_catch_signal(int sig, void (*handler)(int));

// Called by handler, catching sig: keeps it catching sig where the system gave sig its
// default action back on the way in (Windows), so that a second signal is caught too.
void os_keep_catching(int sig, void (*handler)(int));

// Gives sig its default action, unless it is ignored.
void os_default_signal(int sig);

// Ends the process as sig's default action would, had the tool never caught it.  Returns
// only where that action does not end the process.
void os_die_by(int sig);
