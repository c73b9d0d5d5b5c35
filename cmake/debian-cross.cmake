# Shared by the Debian cross toolchains: QVN_TRIPLET names the GNU triplet, which is also the
# multiarch directory that the target's -dev packages install into (dpkg --add-architecture).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${QVN_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${QVN_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${QVN_TRIPLET})
# Libraries from the target's multiarch directory of /usr (CMAKE_LIBRARY_ARCHITECTURE), the cross
# toolchain's own root searched first; programs are this machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${QVN_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# pkg-config answers for the target too (FindOpenSSL and FindZLIB ask it first).
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${QVN_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
