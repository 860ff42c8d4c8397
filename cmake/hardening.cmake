# The distributions' hardening flags, for the release and package builds.  On Linux,
# Debian's, as dpkg-buildflags gives them: stack protector, stack clash protection, fortified
# libc calls, control-flow protection where the target has it, read-only relocations bound
# at start, and position-independent executables.  On macOS only what Mach-O has a use for:
# the stack protector and PIE (relro and stack clash protection mean nothing there, and
# macOS's headers fortify libc calls for C alone, never for C++).
option(SAMPLE_FILL_HARDEN "Build with the distributions' hardening flags" OFF)
if(SAMPLE_FILL_HARDEN AND NOT WIN32)
	include(CheckCXXCompilerFlag)
	include(CheckPIESupported)
	add_compile_options(-fstack-protector-strong)
	if(NOT APPLE)
		add_compile_options(-fstack-clash-protection -D_FORTIFY_SOURCE=2)
		check_cxx_compiler_flag(-fcf-protection HAVE_CF_PROTECTION)
		if(HAVE_CF_PROTECTION)
			add_compile_options(-fcf-protection)
		endif()
		add_link_options(-Wl,-z,relro,-z,now)
	endif()
	check_pie_supported()
	set(CMAKE_POSITION_INDEPENDENT_CODE ON)
endif()
