# Cross build for aarch64 routers with Debian's cross compiler and the arm64
# multiarch -dev packages that scripts/setup.sh installs:
#
#   cmake -S . -B build-aarch64 -G Ninja --toolchain cmake/aarch64-linux-gnu.cmake
#
# The compiler finds the arm64 headers and libraries in their multiarch
# directories (/usr/include/aarch64-linux-gnu, /usr/lib/aarch64-linux-gnu),
# and find_package looks there for CMake packages. Programs built here run
# under qemu-user: CTest starts the unit tests through it, and so does
# gtest_discover_tests when it lists them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

find_program(VOREL_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64)
if(VOREL_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VOREL_QEMU_AARCH64})
endif()
