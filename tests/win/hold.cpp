// Holds a file open as another process would, for the end-to-end tests: usage
// hold SHARE FILE, SHARE "none" (no other opener) or "all" (readers, writers and deleters
// too).  Prints "held" once the file is open, and keeps it so until its input ends.
#include <cstdio>
#include <cstring>
#include <windows.h>

int
main(int argc, char *argv[])
{
	if (argc != 3)
		return 2;
	DWORD share = std::strcmp(argv[1], "all") == 0
	                  ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE
	                  : 0;
	HANDLE h = CreateFileA(argv[2], GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
	if (h == INVALID_HANDLE_VALUE) {
		std::printf("error %lu\n", GetLastError());
		return 1;
	}
	std::printf("held\n");
	std::fflush(stdout);
	while (std::getchar() != EOF) {
	}
	CloseHandle(h);
	return 0;
}
