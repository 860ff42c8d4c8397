# The macOS tarball, sample-fill-VERSION-macos-universal.tar.gz: the tools built twice with
# cmake/zig-macos.cmake, for x86_64 and for arm64, each a build of its own in this tree (the
# arm64 one with its tests and benchmark, built and not run: nothing here runs a Mach-O
# file, and one slice shows that they build against the SDK as well as two), then stripped
# and joined into universal binaries with llvm-lipo-14.  CPack packs them with their manual
# pages, the licence and a short README.  This build compiles nothing itself.
include(ExternalProject)
find_program(LIPO llvm-lipo-14 REQUIRED)
find_program(MACHO_STRIP llvm-strip-14 REQUIRED)

set(archs x86_64 arm64)
set(tools sample_fill sample_check sample_clean)
foreach(arch ${archs})
	set(tests OFF)
	set(bench OFF)
	if(arch STREQUAL arm64)
		set(tests ${SAMPLE_FILL_TESTS})
		set(bench ${SAMPLE_FILL_BENCH})
	endif()
	set(built)
	foreach(tool ${tools})
		list(APPEND built ${CMAKE_BINARY_DIR}/${arch}/${tool})
	endforeach()
	ExternalProject_Add(macos_${arch}
		SOURCE_DIR ${PROJECT_SOURCE_DIR}
		BINARY_DIR ${CMAKE_BINARY_DIR}/${arch}
		CMAKE_CACHE_ARGS
			-DCMAKE_TOOLCHAIN_FILE:FILEPATH=${PROJECT_SOURCE_DIR}/cmake/zig-macos.cmake
			-DSAMPLE_FILL_MACOS_ARCH:STRING=${arch}
			-DCMAKE_BUILD_TYPE:STRING=${CMAKE_BUILD_TYPE}
			-DCMAKE_CXX_FLAGS:STRING=${CMAKE_CXX_FLAGS}
			-DSAMPLE_FILL_HARDEN:BOOL=${SAMPLE_FILL_HARDEN}
			-DSAMPLE_FILL_TESTS:BOOL=${tests}
			-DSAMPLE_FILL_BENCH:BOOL=${bench}
			-DCMAKE_EXPORT_COMPILE_COMMANDS:BOOL=${CMAKE_EXPORT_COMPILE_COMMANDS}
		INSTALL_COMMAND ""
		# Its own make decides what is out of date.
		BUILD_ALWAYS ON
		BUILD_BYPRODUCTS ${built})
endforeach()

# GNU strip knows no Mach-O; llvm-strip signs the arm64 slice anew.
set(dirs ${CMAKE_BINARY_DIR}/universal)
foreach(arch ${archs})
	list(APPEND dirs ${CMAKE_BINARY_DIR}/stripped/${arch})
endforeach()
foreach(tool ${tools})
	set(slices)
	set(commands)
	foreach(arch ${archs})
		set(slice ${CMAKE_BINARY_DIR}/stripped/${arch}/${tool})
		list(APPEND slices ${slice})
		list(APPEND commands COMMAND ${MACHO_STRIP} -o ${slice} ${CMAKE_BINARY_DIR}/${arch}/${tool})
	endforeach()
	set(universal ${CMAKE_BINARY_DIR}/universal/${tool})
	add_custom_command(OUTPUT ${universal}
		COMMAND ${CMAKE_COMMAND} -E make_directory ${dirs}
		${commands}
		COMMAND ${LIPO} -create ${slices} -output ${universal}
		DEPENDS ${CMAKE_BINARY_DIR}/x86_64/${tool} ${CMAKE_BINARY_DIR}/arm64/${tool}
		VERBATIM)
	list(APPEND universals ${universal})
endforeach()
add_custom_target(universal ALL DEPENDS ${universals})
add_dependencies(universal macos_x86_64 macos_arm64)

install(PROGRAMS ${universals} DESTINATION .)
foreach(tool ${tools})
	install(FILES man/${tool}.1 DESTINATION man)
endforeach()
install(FILES LICENSE DESTINATION .)
configure_file(packaging/macos-README.txt.in README.txt @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/README.txt DESTINATION .)

set(CPACK_GENERATOR TGZ)
set(CPACK_PACKAGE_NAME sample-fill)
set(CPACK_PACKAGE_VENDOR "the sample_fill authors")
set(CPACK_PACKAGE_FILE_NAME "sample-fill-${PROJECT_VERSION}-macos-universal")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
include(CPack)
