#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "block.h"
#include "copy_name.h"
#include "os.h"
#include "sample_blocks.h"

// Sizes are signed 32-bit counts, so a sample must stay under 2 GiB.
inline constexpr long SAMPLE_SIZE_MAX = INT32_MAX;

struct sample {
	block_ptr bytes;
	std::int32_t size = 0;
	os_file_info file; // to recognise the sample under another name
	// Its blocks' hashes, taken as it is loaded where room for them was made before.
	block_hashes hashes;
};

// Returns the file name of the sample n in its directory, "." where its path ends in a
// separator.
const char *file_name_of(const sample_name &n);

// Opens the directory that holds the sample n, where its copies lie, into dir.  Returns 0,
// or 1 after printing the lines of a sample that can't be opened, with the reason why the
// directory can't (with report_size set, "sample file size = 0" first).
int open_sample_dir(const sample_name &n, bool report_size, os_dir &dir, std::FILE *out);

// Takes into n.rules how the directory dir, the sample n's own, limits a file name.
void read_name_limit(const os_dir &dir, sample_name &n);

// Where a set's copies lie: the sample's directory, held, and what it is.
struct copy_place {
	const os_dir &dir;
	os_file_info dir_info; // a file on another mount than this is not the set's own
	std::size_t leaf;      // where the file name starts in a copy's name
};

// Fills p.dir_info for the sample at path.  Returns 0, or -1 after printing why not.
int stat_place(const char *path, copy_place &p, std::FILE *out);

// Prints "error : cannot flush WHICH: REASON" for a flush that failed with err, where
// EBADF means that nothing could be flushed at all.
void report_flush_error(std::FILE *out, const char *which, int err);

// Waits until what was written and removed in p, the directory of the sample at path, is on
// the storage.  Returns 0, or 1 after printing "error : cannot flush DIR: REASON".
int flush_place(const copy_place &p, const char *path, std::FILE *out);

// Opens the regular file n for reading (by its name in dir where dir is given, else by its
// path, through a symbolic link too), fills info and takes the file into s, refusing FIFOs
// and devices without blocking on them.  With report_size set, prints "sample file size = 0"
// for a file that can't be opened.  Returns the descriptor, or -1 after printing an error
// line, or -1 with errno ENOENT and nothing printed where quiet_absent is set and the file
// is absent.
int open_sample(const os_dir *dir, const sample_name &n, bool report_size, sample &s,
                os_file_info &info, std::FILE *out, bool quiet_absent = false);

// Takes size, measured, as the size of the sample at path into s, refusing SAMPLE_SIZE_MAX
// bytes or more, and a block of memory for its bytes into s.bytes.  With report_size set,
// prints "sample file size = N" once the size is taken.  Returns 0, or 1 after printing the
// refusal or "error : cannot load PATH: Cannot allocate memory".
int take_sample(const char *path, long long size, bool report_size, sample &s, std::FILE *out);

// Loads the sample n, in dir, into s, read whole, after open_sample and take_sample, so
// that no memory is taken for a sample that is refused.  Prints an error line for every
// refusal.  Returns 0, or 1 when the sample can't be used.
int load_sample(const os_dir &dir, const sample_name &n, bool report_size, sample &s,
                std::FILE *out);

// Prints the lines for a read of a sample that brought got of its size bytes, and whether
// the stream recorded a read error (stream_error).
void report_short_sample(std::FILE *out, const sample &s, long long got, int stream_error);
