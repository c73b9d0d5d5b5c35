# Cross-builds qvn for Debian armhf (ARMv7, hard float) with Debian's cross toolchain
# (g++-arm-linux-gnueabihf) and the armhf development packages through multiarch.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(QVN_TRIPLET arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
