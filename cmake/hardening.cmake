# Debian's hardening flags, as dpkg-buildflags gives them, for the release and package
# builds: stack protector, fortified libc calls, control-flow protection where the target has
# it, read-only relocations bound at start, and position-independent executables.
option(SAMPLE_FILL_HARDEN "Build with the distributions' hardening flags" OFF)
if(SAMPLE_FILL_HARDEN AND NOT WIN32)
	include(CheckCXXCompilerFlag)
	include(CheckPIESupported)
	add_compile_options(-fstack-protector-strong -fstack-clash-protection -D_FORTIFY_SOURCE=2)
	check_cxx_compiler_flag(-fcf-protection HAVE_CF_PROTECTION)
	if(HAVE_CF_PROTECTION)
		add_compile_options(-fcf-protection)
	endif()
	add_link_options(-Wl,-z,relro,-z,now)
	check_pie_supported()
	set(CMAKE_POSITION_INDEPENDENT_CODE ON)
endif()
