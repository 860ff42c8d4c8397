#pragma once

#include <cstddef>
#include <functional>

// Every call into the operating system that the standard library does not offer, with one
// implementation for POSIX (posix/os.cpp) and one for Windows (win/os.cpp).  Files are
// named by the C runtime's descriptors on both.

// What a file is, as far as the tools care.
struct os_file_info {
	bool regular = false;
	long long size = 0;
	// Together they name the file whichever path leads to it (a hard or symbolic link).
	unsigned long long volume = 0;
	unsigned long long id = 0;
};

// Opens path for reading, without blocking on a FIFO that has no writer.  Returns a
// descriptor, or -1 with errno set.
int os_open_read(const char *path);

// Fills info for the open file fd.  Returns 0, or -1 with errno set.
int os_file_info_of(int fd, os_file_info &info);

// Reads up to n bytes at offset of fd into buf, going on after short reads, without moving a
// position that other threads share.  Returns the count, short only at end of file, or -1
// with errno set.
long long os_read_at(int fd, char *buf, std::size_t n, long long offset);

// Tells the system that fd will be read once from start to end.  Only advice.
void os_advise_sequential(int fd);

// Closes fd, which was only read.
void os_close(int fd);

// The characters that end a directory name in a path.
extern const char OS_SEPARATORS[];

// Calls each with the name of every entry of the directory dir.  Returns 0, or -1 with errno
// set when the directory can't be listed to its end.
int os_list_dir(const char *dir, const std::function<void(const char *)> &each);

// Makes handler catch sig, unless sig is ignored.  System calls that it interrupts go on
// where the system can restart them.
void os_catch_signal(int sig, void (*handler)(int));

// Gives sig its default action, unless it is ignored.
void os_default_signal(int sig);
