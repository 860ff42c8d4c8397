#include "file_size.h"

#include "os.h"

long long
get_file_size(std::FILE *stream)
{
	if (stream == nullptr)
		return 0;
	// A failed seek shows up in the position's result, so the seeks' own results add
	// nothing.  64-bit positions: a long is 32 bits on Windows.
	(void)os_seek(stream, 0, SEEK_END);
	long long size = os_tell(stream);
	(void)os_seek(stream, 0, SEEK_SET);
	return size;
}
