#include "in_process.h"

#include <cstdlib>

run_result
run_in_process(tool_entry entry, std::vector<std::string> args, double want)
{
	args.insert(args.begin(), "tool");
	std::vector<char *> argv;
	for (auto &a : args)
		argv.push_back(a.data());
	argv.push_back(nullptr);
	char *buf = nullptr;
	std::size_t len = 0;
	std::FILE *out = open_memstream(&buf, &len);
	if (out == nullptr)
		return {-1, "open_memstream failed"};
	int status = entry(static_cast<int>(args.size()), argv.data(), want, out);
	std::fclose(out);
	std::string text(buf, len);
	std::free(buf);
	return {status, text};
}
