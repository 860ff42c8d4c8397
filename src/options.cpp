#include "options.h"

#include <charconv>
#include <cstring>
#include <string>

namespace
{

// Returns the option of s that letter names, or null.
const option_spec *
find_option(const command_syntax &s, char letter)
{
	for (std::size_t i = 0; i < s.option_count; ++i)
		if (s.options[i].letter == letter)
			return &s.options[i];
	return nullptr;
}

// Returns the usage line of s: "usage: TOOL [-FLAGS] [-L VALUE] ... [--] OPERANDS".
std::string
usage_line(const command_syntax &s)
{
	std::string flags;
	std::string numbers;
	for (std::size_t i = 0; i < s.option_count; ++i) {
		const option_spec &o = s.options[i];
		if (o.value == nullptr)
			flags += o.letter;
		else
			numbers += std::string(" [-") + o.letter + " " + o.value + "]";
	}
	std::string line = std::string("usage: ") + s.tool;
	if (!flags.empty())
		line += " [-" + flags + "]";
	return line + numbers + (s.ends_options ? " [--] " : " ") + s.operands + "\n";
}

// Prints the help of s: the usage line, what the tool does, one line per option, then the
// manual page to read.
void
print_help(const command_syntax &s, std::FILE *out)
{
	std::fprintf(out, "%s%s\n", usage_line(s).c_str(), s.about);
	auto line = [out](const std::string &name, const char *help) {
		std::fprintf(out, "  %-11s %s\n", name.c_str(), help);
	};
	for (std::size_t i = 0; i < s.option_count; ++i) {
		const option_spec &o = s.options[i];
		line(std::string("-") + o.letter +
		         (o.value != nullptr ? std::string(" ") + o.value : ""),
		     o.help);
	}
	if (s.ends_options)
		line("--", "end the options, for a sample whose name begins with -");
	line(s.short_help ? "-h, --help" : "--help", "print this help and exit");
	line("--version", "print the version and exit");
	std::fprintf(out, "\nSee %s(1).\n", s.tool);
}

// Prints the error line what, then the pointer to the help of s.  Returns 2, the status of
// wrong usage.
int
usage_error(const command_syntax &s, const std::string &what, std::FILE *out)
{
	std::fprintf(out, "error : %s\nTry '%s --help'.\n", what.c_str(), s.tool);
	return 2;
}

// Returns what option o wants, as its error line says it.
std::string
wanted(const option_spec &o)
{
	return std::string("-") + o.letter + " wants a count from 1 to " + std::to_string(o.most);
}

} // namespace

long long
parse_count(const char *text, long long most)
{
	long long n = 0;
	const char *end = text + std::strlen(text);
	auto [stop, ec] = std::from_chars(text, end, n);
	if (ec != std::errc() || stop != end || stop == text || n < 1 || n > most)
		return 0;
	return n;
}

bool
print_info(const command_syntax &s, const char *arg, std::FILE *out)
{
	if (std::strcmp(arg, "--help") == 0)
		print_help(s, out);
	else if (std::strcmp(arg, "--version") == 0)
		std::fprintf(out, "%s %s\n", s.tool, SAMPLE_FILL_VERSION);
	else
		return false;
	return true;
}

int
parse_command(const command_syntax &s, int argc, char *const argv[], parsed_command &p,
              std::FILE *out)
{
	bool options = true;
	for (int i = 1; i < argc; ++i) {
		const char *arg = argv[i];
		if (!options || arg[0] != '-' || arg[1] == '\0') {
			if (p.count == s.most)
				return usage_error(s, std::string("unexpected argument ") + arg,
				                   out);
			p.operands[p.count++] = arg;
			continue;
		}
		if (arg[1] == '-') {
			if (arg[2] == '\0' && s.ends_options)
				options = false;
			else if (print_info(s, arg, out))
				return 0;
			else
				return usage_error(s, std::string("unknown option ") + arg, out);
			continue;
		}
		// A group of letters: flags, the last of them maybe one with its value.
		for (const char *at = arg + 1; *at != '\0'; ++at) {
			const option_spec *o = find_option(s, *at);
			if (o == nullptr && *at == 'h' && s.short_help) {
				print_help(s, out);
				return 0;
			}
			if (o == nullptr)
				return usage_error(s, std::string("unknown option -") + *at, out);
			if (o->value == nullptr) {
				*o->flag = true;
				continue;
			}
			const char *text = at[1] != '\0'  ? at + 1
			                   : i + 1 < argc ? argv[++i]
			                                  : nullptr;
			if (text == nullptr)
				return usage_error(s, wanted(*o) + "; none was given", out);
			if ((*o->number = parse_count(text, o->most)) == 0)
				return usage_error(s, wanted(*o) + ": " + text, out);
			break;
		}
	}
	if (p.count < s.least) {
		std::string first(s.operands, std::strcspn(s.operands, " "));
		return usage_error(s, "no " + first + " given", out);
	}
	return -1;
}
