# Shared by the Debian cross toolchains: QVN_TRIPLET names the GNU triplet, which is also the
# multiarch directory that the target's -dev packages install into (dpkg --add-architecture).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${QVN_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${QVN_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${QVN_TRIPLET})
# Only the target's libraries and headers: the multiarch directories of /usr, never the host's.
set(CMAKE_FIND_ROOT_PATH /usr/${QVN_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(CMAKE_IGNORE_PREFIX_PATH /usr/lib/x86_64-linux-gnu)
# pkg-config answers for the target too (FindOpenSSL and FindZLIB ask it first).
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${QVN_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
# The target's programs (the unit tests, say) run here under qemu-user.
set(CMAKE_CROSSCOMPILING_EMULATOR ${QVN_EMULATOR})
