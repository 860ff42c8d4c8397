// Fuzzes reading copy indices out of directory entry names, against the namer: every name
// that the parser takes for copy N of a sample must be the name that naming copy N gives,
// and every name the namer gives must be read back as its index.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "copy_listing.h"
#include "copy_name.h"
#include "name_text.h"
#include "os.h"

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	// The sample's file name, then '/', then the entry's name.
	std::string input(reinterpret_cast<const char *>(data), size);
	input = input.c_str();
	std::size_t slash = input.find('/');
	if (slash == std::string::npos)
		return 0;
	std::string sample = input.substr(0, slash);
	std::string entry = input.substr(slash + 1);
	if (sample.find_first_of(OS_SEPARATORS) != std::string::npos ||
	    entry.find_first_of(OS_SEPARATORS) != std::string::npos)
		return 0;
	sample_name n;
	parse_sample_name(sample.c_str(), n);
	for (spelling_rule rule : {EXACT, ANY_CASE}) {
		long long index = copy_index_of(entry.c_str(), n, rule);
		if (index < 0)
			std::abort();
		if (index == 0 || index > INT_MAX)
			continue;
		char name[NAME_BUFFER_SIZE + 64];
		if (make_copy_name(n, name, sizeof name, index) != 0)
			continue;
		// Under any case, the name and the entry differ only in the case of letters.
		if (std::strlen(name) != entry.size() ||
		    (rule == EXACT ? name != entry
		                   : !same_but_case(name, entry.data(), entry.size(), nullptr)))
			std::abort();
	}
	// The other way: what the namer gives is read back, for an index from the entry's bytes.
	int index = static_cast<int>(entry.size() * 7919 % 1000003) + 1;
	char name[NAME_BUFFER_SIZE + 64];
	if (make_copy_name(n, name, sizeof name, index) == 0 &&
	    copy_index_of(name, n, EXACT) != index)
		std::abort();
	return 0;
}
