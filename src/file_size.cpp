#include "file_size.h"

#include "os.h"

long long
get_file_size(std::FILE *stream)
{
	if (stream == nullptr)
		return 0;
	// 64-bit positions: a long is 32 bits on Windows.
	if (os_seek(stream, 0, SEEK_END) != 0)
		return -1;
	long long size = os_tell(stream);
	// The sample is read from here on: a stream left elsewhere would read short.
	if (os_seek(stream, 0, SEEK_SET) != 0)
		return -1;
	return size;
}
