#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

// Every call into the operating system that the standard library does not offer, with one
// implementation for POSIX (posix/os.cpp) and one for Windows (win/os.cpp).  Files are
// named by the C runtime's descriptors on both; every function that fails sets errno.

// The characters that end a directory name in a path.
extern const char OS_SEPARATORS[];

// Whether the system takes names that differ only in the case of ASCII letters as one.
extern const bool OS_CASELESS_NAMES;

// The most bytes one read or write of a stream may ask for.
extern const std::size_t OS_IO_MAX;

// What a file is, as far as the tools care.
struct os_file_info {
	bool regular = false;
	long long size = 0;
	unsigned long links = 1; // the names the file has
	// Together they name the file whichever path leads to it (a hard or symbolic link).
	unsigned long long volume = 0;
	unsigned long long id = 0;
};

// Returns size bytes of fresh, zeroed memory, in huge pages where the system offers them, or
// null.
char *os_alloc(std::size_t size);

// Gives back a block from os_alloc of size bytes.
void os_free(char *p, std::size_t size);

// Opens path for reading, without blocking on a FIFO that has no writer.  Returns a
// descriptor, or -1.
int os_open_read(const char *path);

// Opens the existing file path for writing, without truncating it, without blocking on a
// FIFO and without following a symbolic link.  Returns a descriptor, or -1 with errno set to
// ELOOP where path is a symbolic link (on Windows, any reparse point).
int os_open_existing(const char *path);

// Returns whether descriptor 0 is a terminal whose foreground this process is not in, so
// that reading it would stop the process rather than return.
bool os_input_would_stop();

// Creates path for writing in binary, failing with EEXIST where the name is taken (even by a
// dangling link).  Returns the stream, or null.
std::FILE *os_create_new(const char *path);

// Returns a binary stream with mode ("rb", "wb") over fd, or null.
std::FILE *os_stream(int fd, const char *mode);

// Fills info for the open file fd.  Returns 0, or -1.  A device or a pipe gives 0 with
// info.regular false.
int os_file_info_of(int fd, os_file_info &info);

// Cuts fd, open for writing, to zero length.  Returns 0, or -1.
int os_truncate(int fd);

// Reads up to n bytes at offset of fd into buf, going on after short reads, without moving a
// position that other threads share.  Returns the count, short only at end of file, or -1.
long long os_read_at(int fd, char *buf, std::size_t n, long long offset);

// Tells the system that fd will be read once from start to end.  Only advice.
void os_advise_sequential(int fd);

// Closes fd, which was only read or is given up.
void os_close(int fd);

// Moves stream to offset from whence (SEEK_SET, SEEK_END), with 64-bit offsets.  Returns 0,
// or -1.
int os_seek(std::FILE *stream, long long offset, int whence);

// Returns the position of stream, with 64-bit offsets, or -1.
long long os_tell(std::FILE *stream);

// Calls each with the name of every entry of the directory dir.  Returns 0, or -1 when the
// directory can't be listed to its end.
int os_list_dir(const char *dir, const std::function<void(const char *)> &each);

// Returns the number of cores this process may run on (at least 1): its affinity mask, as
// nproc counts.
int os_usable_cores();

// Reads into text the CPU quota of this process's control group ("QUOTA PERIOD" or
// "max PERIOD", as cgroup v2's cpu.max holds it), the tightest of its group and the groups
// above.  Returns 0, or -1 where there is none to read.
int os_cpu_max(std::string &text);

// Reads into text whether the disk that holds the directory dir spins ("1" or "0", as
// Linux's queue/rotational holds it).  Returns 0, or -1 where the system does not tell.
int os_rotational(const char *dir, std::string &text);

// Returns whether descriptor fd is a terminal.
bool os_is_terminal(int fd);

// Reads the status of the file or link path itself, without following a symbolic link, into
// info: a link (on Windows, any reparse point) is not regular.  Returns 0, or -1.
int os_link_info(const char *path, os_file_info &info);

// Returns whether descriptor fd (0, 1 or 2) is open.
bool os_std_fd_open(int fd);

// Opens the null device as descriptor fd (0, 1 or 2), read-only, where fd is closed.
// Returns 0, or -1.
int os_open_null_as(int fd);

// Makes handler catch sig, unless sig is ignored.  System calls that it interrupts go on
// where the system can restart them.
void os_catch_signal(int sig, void (*handler)(int));

// Gives sig its default action, unless it is ignored.
void os_default_signal(int sig);

// Ends the process as sig's default action would, had the tool never caught it.  Returns
// only where that action does not end the process.
void os_die_by(int sig);
