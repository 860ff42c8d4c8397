# The tools linked statically, for the .rpm and the tarballs: they need no library at all,
# so they run on any Linux whatever its C library's age, in an empty chroot too.  Built
# beside the ordinary ones, in static/, under the same names.  static-pie where the C
# library has its start file (glibc's rcrt1.o: x86-64, i386 and arm64 on Debian), so that
# the tools keep their address randomisation; plain -static elsewhere.
option(SAMPLE_FILL_STATIC "Also build statically linked tools for the rpm and tarball" OFF)
if(SAMPLE_FILL_STATIC AND NOT WIN32 AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
	include(CheckLinkerFlag)
	set(CMAKE_REQUIRED_FLAGS -fPIE)
	check_linker_flag(CXX -static-pie HAVE_STATIC_PIE)
	unset(CMAKE_REQUIRED_FLAGS)
	if(HAVE_STATIC_PIE)
		set_target_properties(samples PROPERTIES POSITION_INDEPENDENT_CODE ON)
		set(static_link -static-pie)
	else()
		set(static_link -static)
	endif()
	foreach(tool sample_fill sample_check sample_clean)
		add_executable(${tool}_static src/${tool}.cpp)
		# Last on the line: the PIE flags CMake adds before it would win otherwise.
		target_link_libraries(${tool}_static PRIVATE samples ${static_link})
		set_target_properties(${tool}_static PROPERTIES
			OUTPUT_NAME ${tool}
			RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/static)
		# CPack strips only what install(TARGETS) installs.
		add_custom_command(TARGET ${tool}_static POST_BUILD
			COMMAND ${CMAKE_STRIP} $<TARGET_FILE:${tool}_static>)
		list(APPEND static_tools ${tool}_static)
	endforeach()
endif()
