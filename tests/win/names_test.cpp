// Windows as its users type it: names that Win32 changes or takes for devices, \\?\ and long
// paths, files that another handle holds.
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <windows.h>

#include "check.h"
#include "clean.h"
#include "fill.h"
#include "in_process.h"
#include "scratch.h"
#include "small_set.h"

namespace
{

// Returns the \\?\ form of the absolute path p, which Win32 takes as it is.
std::string
prefixed(std::string p)
{
	std::replace(p.begin(), p.end(), '/', '\\');
	return "\\\\?\\" + p;
}

// Returns whether Win32 takes the file name name for a device, wherever it lies.
bool
is_device(const std::string &name)
{
	wchar_t full[MAX_PATH];
	std::wstring w = std::filesystem::path(name).wstring();
	DWORD n = GetFullPathNameW(w.c_str(), MAX_PATH, full, nullptr);
	return n > 0 && n < MAX_PATH && std::wstring(full).rfind(L"\\\\.\\", 0) == 0;
}

// A file held open through a handle of its own, shared as share says, until it goes.
struct held_file {
	held_file(const std::string &path, DWORD share)
	{
		h = CreateFileW(std::filesystem::path(path).c_str(), GENERIC_READ, share, nullptr,
		                OPEN_EXISTING, 0, nullptr);
	}
	~held_file()
	{
		if (h != INVALID_HANDLE_VALUE)
			CloseHandle(h);
	}
	held_file(const held_file &) = delete;
	held_file &operator=(const held_file &) = delete;

	HANDLE h;
};

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Every spelling that Win32 stores as t.bin names one set: fill, check and clean agree on
// it.  Spelt with \\?\, a trailing dot is part of the name, and that file is absent.
TEST(WindowsNames, TrailingDotsAndSpacesNameTheFileAsStored)
{
	scratch_dir dir;
	write_file(dir / "t.bin", pattern(100));
	run_result r = run_in_process(run_fill, {dir / "t.bin."}, 403);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, "sample file size = 100\n"
	                 "processing 1, size 201 / 403\n"
	                 "processing 2, size 302 / 403\n"
	                 "processing 3, size 403 / 403\n");
	for (int i = 1; i <= 3; ++i)
		EXPECT_EQ(read_file(dir / ("t_" + std::to_string(i) + ".bin")),
		          pattern(100) + std::to_string(i));
	for (const char *spelling : {"t.bin", "t.bin.", "t.bin ", "t.bin. .", "t.bin..."}) {
		r = run_in_process(run_check, {dir / spelling}, 403);
		EXPECT_EQ(r.status, 0) << spelling;
		EXPECT_EQ(r.out, "checked 3 copies: 3 good, 0 missing, 0 damaged\n") << spelling;
	}
	r = run_in_process(run_check, {prefixed(dir / "t.bin.")}, 403);
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.out, "error : cannot open " + prefixed(dir / "t.bin.") +
	                     ": No such file or directory\n");
	r = run_in_process(run_clean, {dir / "t.bin "}, 403);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, "removed 3 copies, 0 absent, 0 kept\n");
	EXPECT_FALSE(exists(dir / "t_1.bin"));
	EXPECT_EQ(read_file(dir / "t.bin"), pattern(100));
}

// A sample whose path is past 260 characters, given plain or in its \\?\ form: every copy
// is made, checked and removed.
TEST(WindowsPaths, LongAndPrefixedPathsWork)
{
	scratch_dir base;
	std::string dir = base.path;
	for (char c : {'a', 'b', 'c'}) {
		dir += "/" + std::string(100, c);
		ASSERT_TRUE(make_dir(dir));
	}
	std::string sample = dir + "/data.bin";
	ASSERT_GT(sample.size(), 300u);
	write_file(sample, pattern(100));
	run_result r = run_in_process(run_fill, {sample}, 1111);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(read_file(dir + "/data_10.bin"), pattern(100) + "10");
	for (const std::string &path : {sample, prefixed(sample)}) {
		r = run_in_process(run_check, {path}, 1111);
		EXPECT_EQ(r.status, 0) << path;
		EXPECT_EQ(r.out, "checked 10 copies: 10 good, 0 missing, 0 damaged\n") << path;
	}
	r = run_in_process(run_clean, {prefixed(sample)}, 1111);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, "removed 10 copies, 0 absent, 0 kept\n");
	EXPECT_FALSE(exists(dir + "/data_1.bin"));
	r = run_in_process(run_fill, {prefixed(sample)}, 403);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(read_file(dir + "/data_3.bin"), pattern(100) + "3");
}

// A name Win32 takes for a device is no sample, whichever tool is given it, and the device
// is not opened.  Windows 11 takes fewer of these names for devices than Windows 10 (and
// Wine): those it does not are absent files there.
TEST(WindowsNames, DeviceNamesAreNotRegularFiles)
{
	scratch_dir dir;
	for (const char *name : {"con.bin", "aux.bin", "nul", "NUL", "com1.txt", "prn.x", "lpt1"}) {
		if (!is_device(name)) {
			std::printf("%s is no device here\n", name);
			continue;
		}
		const std::string line =
		    "error : cannot use " + dir / name + ": not a regular file\n";
		run_result r = run_in_process(run_fill, {dir / name}, 403);
		EXPECT_EQ(r.status, 1) << name;
		EXPECT_EQ(r.out, line);
		for (tool_entry verdict : {run_check, run_clean}) {
			r = run_in_process(verdict, {dir / name}, 403);
			EXPECT_EQ(r.status, 2) << name;
			EXPECT_EQ(r.out, line);
		}
	}
	EXPECT_TRUE(std::filesystem::is_empty(dir.path));
}

class WindowsInUse : public small_set
{
};

// Held with no sharing, a copy can't be read, written or removed, and each tool says why.
TEST_F(WindowsInUse, HeldCopyIsSaidToBeInUse)
{
	held_file held(copy(3), 0);
	ASSERT_NE(held.h, INVALID_HANDLE_VALUE);
	const std::string in_use = copy(3) + ": in use by another process\n";
	run_result r = run_in_process(run_check, {sample}, SET_TOTAL);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "error : cannot open " + in_use +
	                     "checked 12 copies: 11 good, 0 missing, 1 damaged\n");
	// A copy held so can't be moved aside to be proven.
	r = run_in_process(run_clean, {sample}, SET_TOTAL);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "error : cannot remove " + in_use +
	                     "removed 11 copies, 0 absent, 0 kept, 1 failed\n");
	EXPECT_TRUE(exists(copy(3)));
	// The others removed, the set is made again up to the copy held.
	r = run_in_process(run_fill, {sample}, SET_TOTAL);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "sample file size = 300\n"
	                 "processing 1, size 601 / 3915\n"
	                 "processing 2, size 902 / 3915\n"
	                 "error wp\n"
	                 "error : cannot create " +
	                     in_use);
}

// Held by a reader that lets others delete it, a copy goes at once where the system deletes
// with POSIX semantics; where it does not (Wine, FAT, Windows before 10 1709), the name
// would stay until the reader lets go, and the copy is kept and said to be in use.  Either
// way the report and the directory agree.
TEST_F(WindowsInUse, RemovedMeansTheNameIsGone)
{
	held_file held(copy(5), SHARE_ALL);
	ASSERT_NE(held.h, INVALID_HANDLE_VALUE);
	run_result r = run_in_process(run_clean, {sample}, SET_TOTAL);
	if (exists(copy(5))) {
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.out, "error : cannot remove " + copy(5) +
		                     ": in use by another process\n"
		                     "removed 11 copies, 0 absent, 0 kept, 1 failed\n");
	} else {
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.out, "removed 12 copies, 0 absent, 0 kept\n");
	}
	for (int i : {1, 4, 6, 12})
		EXPECT_FALSE(exists(copy(i))) << i;
}

} // namespace
