#include "file_size.h"

long
get_file_size(std::FILE *stream)
{
	if (stream == nullptr)
		return 0;
	// A failed seek shows up in ftell's result, so the seeks' own results add nothing.
	(void)std::fseek(stream, 0, SEEK_END);
	long size = std::ftell(stream);
	(void)std::fseek(stream, 0, SEEK_SET);
	return size;
}
