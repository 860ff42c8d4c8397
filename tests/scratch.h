#pragma once

#include <string>

// A fresh temporary directory, removed with everything in it when the test ends.
struct scratch_dir {
	scratch_dir();
	~scratch_dir();
	scratch_dir(const scratch_dir &) = delete;
	scratch_dir &operator=(const scratch_dir &) = delete;

	// Returns the absolute path of name inside the directory.
	std::string operator/(const std::string &name) const;

	std::string path;
};

// Returns bytes [0, n) of a fixed pattern that has no run of equal neighbours.
std::string pattern(std::size_t n);

// Writes content to path, replacing the file; fails the test when it can't.
void write_file(const std::string &path, const std::string &content);

// Returns the content of path, or "<missing>" when it can't be read.
std::string read_file(const std::string &path);

// Returns whether path exists (without following a final link).
bool exists(const std::string &path);

// Removes the file or empty directory path.  Returns whether it is gone.
bool remove_path(const std::string &path);

// Sets the length of the file path, sparse where it grows.  Returns whether it took.
bool resize(const std::string &path, unsigned long long size);

// Makes the directory path.  Returns whether it was made.
bool make_dir(const std::string &path);

// Sets or clears the immutable flag of path, which stops even root from writing it.
// Returns false where the file system does not take the flag.
bool set_immutable(const std::string &path, bool on);

// Sets or clears the append-only flag of path: a directory with it takes new names and gives
// none up.  Returns false where the file system does not take the flag.
bool set_append_only(const std::string &path, bool on);
