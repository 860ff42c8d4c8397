#pragma once

#include <cstddef>
#include <string>

// Capacity of the copy-name buffer and of the index text, terminator included.
inline constexpr std::size_t NAME_BUFFER_SIZE = 1000;

// The longest index text: an int in decimal, sign included, without the terminator.
inline constexpr std::size_t INDEX_TEXT_MAX = 11;

// Writes index in decimal into text (room for INDEX_TEXT_MAX + 1 bytes), terminated: an int,
// or a name's index as parse_index reads one.  Returns its length.
std::size_t format_index(long long index, char *text);

// Returns the index that the text from digits up to end gives where it is an index text as
// format_index writes one (no sign, no leading zero, at most ten digits), else 0.
long long parse_index(const char *digits, const char *end);

// Returns where the file name of path starts: after the last of the characters in separators.
std::size_t name_position(const char *path, const char *separators);

// Returns where "_" and the index go in the name of a copy of source, a path whose
// directories end in one of separators: at the last '.' of its file name, or at its end when
// the file name has none.  A dot in a directory's name never counts, so that every copy
// lands in the sample's own directory.
std::size_t index_position(const char *source, const char *separators);

// How the sample's directory compares and counts file names.
struct name_rules {
	long name_max = -1; // the most units a file name may have, -1 where nothing tells
	bool utf16 = false; // the units are UTF-16 code units (exFAT, NTFS, FAT), else bytes
	// The case_key (name_text.h) of each letter of the sample's file name that the
	// directory takes in its other case too: only those may differ between a copy's name
	// and the entry it is stored under.
	std::u32string folded;
};

// The sample's path taken apart once, for every copy's name, with its directory's rules.
struct sample_name {
	const char *path = nullptr; // as given
	std::size_t leaf = 0;       // where its file name starts, after the directory
	std::size_t base = 0;       // where "_" and the index go: where the stem ends
	std::size_t len = 0;        // of the whole path
	name_rules rules;
};

// Takes path apart into n, with this system's separators, leaving n.rules as they were.
void parse_sample_name(const char *path, sample_name &n);

// Writes into dest the name of copy index of n: "_" and the index go before the last '.' of
// the file name, or at its end when there is none (data.bin -> data_1.bin,
// tests.old/sample -> tests.old/sample_1).  Returns 0, or -1 with errno set to ENAMETOOLONG
// when the name and its terminator don't fit in capacity; a name is never cut short, since
// a cut name could be another file's.
int make_copy_name(const sample_name &n, char *dest, std::size_t capacity, long long index);

// make_copy_name for an index already formatted by format_index as text (text_len bytes).
int make_copy_name_from_text(const sample_name &n, char *dest, std::size_t capacity,
                             const char *text, std::size_t text_len);

// The tags that end the names of the temporaries the tools make beside the copies: a copy
// sample_fill is writing, a copy sample_clean has moved aside to prove it, and a part of a
// copy that a sample_fill left, moved aside by sample_clean to be removed.
inline constexpr char FILL_TAG[] = "fill";
inline constexpr char CLEAN_TAG[] = "clean";
inline constexpr char PART_TAG[] = "part";

// The random characters in a temporary's name, each from [0-9a-z].
inline constexpr std::size_t TEMP_RANDOM_LEN = 8;

// How much longer a temporary's file name is than its copy's, at most: a dot before, a dot,
// the random characters, a dot and the longer tag after.
inline constexpr std::size_t TEMP_NAME_EXTRA = 3 + TEMP_RANDOM_LEN + sizeof CLEAN_TAG - 1;

// Writes into dest the file name of a temporary of the copy whose file name is leaf:
// "." + leaf + "." + TEMP_RANDOM_LEN characters made of as many bytes at random + "." + tag
// (data_7.bin -> .data_7.bin.k3j9x2qa.fill).  Returns 0, or -1 with errno set to
// ENAMETOOLONG when it and its terminator don't fit in capacity.
int make_temp_name(const char *leaf, const unsigned char *random, const char *tag, char *dest,
                   std::size_t capacity);

// Returns the length of the copy's file name that the file name name of a temporary holds
// from its second byte on, with *tag set to FILL_TAG, CLEAN_TAG or PART_TAG; 0 where name is no
// temporary's.
std::size_t temp_name_of(const char *name, const char **tag);

// Random bytes from the system, drawn many at a time: one call for many names.
struct random_pool {
	unsigned char bytes[256];
	std::size_t used = sizeof bytes;
};

// Takes TEMP_RANDOM_LEN random bytes from pool into out, the pool filled anew from the
// system where it has too few.  Returns 0, or -1 where the system gives none.
int draw_random(random_pool &pool, unsigned char *out);
