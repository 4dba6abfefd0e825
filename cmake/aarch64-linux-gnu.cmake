# Cross-compiles for 64-bit ARM Linux on an x86-64 Debian machine:
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake ...
#
# Debian's cross compiler (g++-aarch64-linux-gnu) finds the arm64 libraries
# installed beside the machine's own (multiarch, /usr/lib/aarch64-linux-gnu)
# without a sysroot. Code generators (protoc, grpc_cpp_plugin) stay the build
# machine's. When qemu-aarch64-static is installed it runs the arm64 test
# programs, as ctest and GoogleTest's test discovery need.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(QUARLO_ARM64_PACKAGES
  "g++-aarch64-linux-gnu libgrpc++-dev:arm64 libprotobuf-dev:arm64 libssl-dev:arm64 libc-ares-dev:arm64 zlib1g-dev:arm64 libre2-dev:arm64 libabsl-dev:arm64 libcpp-httplib-dev:arm64 (and libgtest-dev:arm64 libgmock-dev:arm64 qemu-user-static for the tests)")
find_program(QUARLO_CROSS_CXX aarch64-linux-gnu-g++)
find_program(QUARLO_CROSS_CC aarch64-linux-gnu-gcc)
if(NOT QUARLO_CROSS_CXX OR NOT QUARLO_CROSS_CC OR NOT EXISTS /usr/lib/aarch64-linux-gnu/libgrpc++_unsecure.a)
  message(FATAL_ERROR "The arm64 build needs Debian's cross compiler and arm64 libraries: "
    "dpkg --add-architecture arm64 && apt-get update && apt-get install ${QUARLO_ARM64_PACKAGES} "
    "(scripts/install-deps.sh arm64 does all of it)")
endif()
set(CMAKE_C_COMPILER ${QUARLO_CROSS_CC})
set(CMAKE_CXX_COMPILER ${QUARLO_CROSS_CXX})

# The cross compiler links its own copy of glibc (Debian's first bookworm
# release, libc6-dev-arm64-cross) before the multiarch one, which carries the
# same security updates as the amd64 glibc. A static executable embeds the C
# library, so take the updated one.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-B/usr/lib/aarch64-linux-gnu/")

find_program(QUARLO_AARCH64_PKG_CONFIG aarch64-linux-gnu-pkg-config)
if(QUARLO_AARCH64_PKG_CONFIG)
  set(PKG_CONFIG_EXECUTABLE ${QUARLO_AARCH64_PKG_CONFIG} CACHE FILEPATH "pkg-config for arm64")
endif()

find_program(QUARLO_QEMU_AARCH64 qemu-aarch64-static)
if(QUARLO_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUARLO_QEMU_AARCH64})
endif()
