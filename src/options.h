#pragma once

#include <cstddef>
#include <cstdio>

// One option of a tool: a flag (-q), or a whole number from 1 to most (-j N, -jN).
struct option_spec {
	char letter;
	const char *value; // the value's name in the help, such as "N"; null for a flag
	const char *help;  // what it does: its line in --help
	long long most;    // a number's largest value
	bool *flag;        // where a flag is set
	long long *number; // where a number is stored
};

// A tool's command line: its options, and the operands after them.
struct command_syntax {
	const char *tool;     // as the help and the pointer to it name the tool
	const char *operands; // as the usage line names them, such as "SAMPLE [ORIGINAL]"
	const char *about;    // the lines of the help between the usage line and the options
	const option_spec *options;
	std::size_t option_count;
	int least; // operands wanted
	int most;
	bool ends_options;       // whether "--" ends the options, and the help says so
	bool short_help = false; // whether -h asks for the help, as --help does
};

// What parse_command found.
struct parsed_command {
	static constexpr int MOST = 2;
	const char *operands[MOST] = {nullptr, nullptr};
	int count = 0;
};

// Returns the whole number from 1 to most that text gives, or 0 when it gives none.
long long parse_count(const char *text, long long most);

// Prints the help of s, or the version, where arg is "--help" or "--version".  Returns
// whether it printed either.
bool print_info(const command_syntax &s, const char *arg, std::FILE *out);

// Reads the arguments after the program name by s: single-letter options, grouped or not,
// anywhere up to "--", the operands in their order into p.  Returns -1 where the tool is to
// run; 0 after printing the help or the version for "--help" or "--version" (the help for
// -h too, where s takes it, alone or in a group of flags); 2 after
// printing an error line that names the option or operand at fault, and the pointer to
// the help.
int parse_command(const command_syntax &s, int argc, char *const argv[], parsed_command &p,
                  std::FILE *out);
