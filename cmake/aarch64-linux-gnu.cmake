# Cross-builds qvn for Debian arm64 with Debian's cross toolchain (g++-aarch64-linux-gnu) and the
# arm64 development packages through multiarch.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(QVN_TRIPLET aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
