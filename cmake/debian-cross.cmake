# Cross-builds for Linux on another CPU with Debian's cross compiler for the target triple
# SAMPLE_FILL_TRIPLE (g++-aarch64-linux-gnu, g++-arm-linux-gnueabihf, g++-i686-linux-gnu,
# g++-s390x-linux-gnu, g++-riscv64-linux-gnu, g++-powerpc64le-linux-gnu).  The tests run
# under QEMU (qemu-user-static), which finds the target's loader and libraries in the cross
# compiler's tree; i386 runs natively on an x86-64 kernel, through the cross tree's own
# loader, since the host's 32-bit C library (libc6-i386), when there is one, has no C++
# library beside it.
set(SAMPLE_FILL_TRIPLE "" CACHE STRING "The target's triple, as Debian's cross compilers name it")
# The checks CMake compiles read this file anew, without the cache.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SAMPLE_FILL_TRIPLE)

set(triple ${SAMPLE_FILL_TRIPLE})
set(root /usr/${triple})
# The processor as uname -m names it, and the QEMU that runs it.
if(triple STREQUAL "aarch64-linux-gnu")
	set(CMAKE_SYSTEM_PROCESSOR aarch64)
	set(qemu aarch64)
elseif(triple STREQUAL "arm-linux-gnueabihf")
	set(CMAKE_SYSTEM_PROCESSOR armv7l)
	set(qemu arm)
elseif(triple STREQUAL "i686-linux-gnu")
	set(CMAKE_SYSTEM_PROCESSOR i686)
elseif(triple STREQUAL "s390x-linux-gnu")
	set(CMAKE_SYSTEM_PROCESSOR s390x)
	set(qemu s390x)
elseif(triple STREQUAL "riscv64-linux-gnu")
	set(CMAKE_SYSTEM_PROCESSOR riscv64)
	set(qemu riscv64)
elseif(triple STREQUAL "powerpc64le-linux-gnu")
	set(CMAKE_SYSTEM_PROCESSOR ppc64le)
	set(qemu ppc64le)
else()
	message(FATAL_ERROR "SAMPLE_FILL_TRIPLE is '${triple}': give one of aarch64-linux-gnu, "
		"arm-linux-gnueabihf, i686-linux-gnu, s390x-linux-gnu, riscv64-linux-gnu, "
		"powerpc64le-linux-gnu")
endif()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${triple}-gcc)
set(CMAKE_CXX_COMPILER ${triple}-g++)
set(CMAKE_FIND_ROOT_PATH ${root})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(qemu)
	set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-${qemu}-static -L ${root})
else()
	set(CMAKE_CROSSCOMPILING_EMULATOR ${root}/lib/ld-linux.so.2 --library-path ${root}/lib)
endif()
