# SPDX-License-Identifier: GPL-3.0-or-later
# The hardening that Debian builds its packages with (what `dpkg-buildflags` gives with
# DEB_BUILD_MAINT_OPTIONS=hardening=+all): checked buffer functions, stack protector and
# stack-clash protection, control-flow protection where the processor has it, a read-only
# relocation table bound at start, and a position-independent executable. On by default, so that
# the programs a user builds and the Debian package are the same; the sanitizer and fuzz builds
# go without the checked functions, which would hide faults from AddressSanitizer.
option(TORBEL_HARDENING "Build with the distribution's hardening flags" ON)
if(NOT TORBEL_HARDENING)
  return()
endif()

include(CheckCXXCompilerFlag)
include(CheckPIESupported)

check_pie_supported(LANGUAGES CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

foreach(flag -fstack-protector-strong -fstack-clash-protection -fcf-protection -Wformat
             -Werror=format-security)
  string(MAKE_C_IDENTIFIER "TORBEL_HAS${flag}" known)
  check_cxx_compiler_flag(${flag} ${known})
  if(${known})
    add_compile_options(${flag})
  endif()
endforeach()

# _FORTIFY_SOURCE needs the optimiser; a compiler that defines it already gets this level.
if(NOT TORBEL_SANITIZE AND NOT TORBEL_FUZZ)
  add_compile_options(
    "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
endif()
add_link_options(LINKER:-z,relro LINKER:-z,now)
