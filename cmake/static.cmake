# The tools linked statically (static-pie), for the .rpm and the tarballs: they need no
# library at all, so they run on any Linux whatever its C library's age, in an empty chroot
# too.  Built beside the ordinary ones, in static/, under the same names.
option(SAMPLE_FILL_STATIC "Also build statically linked tools for the rpm and tarball" OFF)
if(SAMPLE_FILL_STATIC AND NOT WIN32 AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
	set_target_properties(samples PROPERTIES POSITION_INDEPENDENT_CODE ON)
	foreach(tool sample_fill sample_check sample_clean)
		add_executable(${tool}_static src/${tool}.cpp)
		# Last on the line: the PIE flags CMake adds before it would win otherwise.
		target_link_libraries(${tool}_static PRIVATE samples -static-pie)
		set_target_properties(${tool}_static PROPERTIES
			OUTPUT_NAME ${tool}
			RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/static)
		# CPack strips only what install(TARGETS) installs.
		add_custom_command(TARGET ${tool}_static POST_BUILD
			COMMAND ${CMAKE_STRIP} $<TARGET_FILE:${tool}_static>)
		list(APPEND static_tools ${tool}_static)
	endforeach()
endif()
