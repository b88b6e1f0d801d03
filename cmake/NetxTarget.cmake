# sysfw for the real netX 51 (ARM926EJ-S): a static library against the
# target side of platform/ (declarations only: the rcX kernel, the netX
# layers and the start-up code come with the image) and lwIP's headers with
# the target's lwIP configuration (lwIP itself is built from its sources by
# whoever links the image). After the build, tools/netx_lib_check.py lists
# the library's undefined symbols and fails unless each is the platform
# layer's API, lwIP's or the compiler's runtime (no heap, no printf, no
# exception or RTTI support, nothing of the simulator), and prints its code
# and data size.
file(GLOB_RECURSE SYSFW_NETX_SOURCES CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/sysfw/*.cpp
  ${PROJECT_SOURCE_DIR}/platform/netx51/*.cpp)
include(${PROJECT_SOURCE_DIR}/cmake/SysfwGenerated.cmake)
sysfw_generated_sources(SYSFW_NETX_SOURCES)

# lwIP's own headers as the distribution ships them (liblwip-dev); the
# target's lwipopts.h and arch/cc.h come first.
find_path(LWIP_INCLUDE_DIR lwip/init.h PATHS /usr/include/lwip NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT LWIP_INCLUDE_DIR)
  message(FATAL_ERROR "lwIP's headers not found: tools/setup.sh installs liblwip-dev:i386")
endif()
find_file(LWIP_LIBRARY_SO liblwip.so PATHS /usr/lib/i386-linux-gnu NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)

add_library(sysfw STATIC ${SYSFW_NETX_SOURCES})
# No include path reaches sim/: the program cannot include a simulator header.
target_include_directories(sysfw PRIVATE
  ${PROJECT_SOURCE_DIR}/sysfw ${PROJECT_SOURCE_DIR}/platform/include ${PROJECT_SOURCE_DIR}/common/include
  ${PROJECT_SOURCE_DIR}/platform/target/netx51/lwip)
target_include_directories(sysfw SYSTEM PRIVATE ${LWIP_INCLUDE_DIR})
target_compile_definitions(sysfw PRIVATE DRIVE_TARGET=1)
target_compile_options(sysfw PRIVATE -O2 -g -Wall -Wextra -Werror -Wno-missing-field-initializers
  -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit -ffunction-sections -fdata-sections)

add_custom_command(TARGET sysfw POST_BUILD
  COMMAND python3 ${PROJECT_SOURCE_DIR}/tools/netx_lib_check.py $<TARGET_FILE:sysfw>
    --platform ${PROJECT_SOURCE_DIR}/platform/include/platform --lwip-library "${LWIP_LIBRARY_SO}"
  COMMAND python3 ${PROJECT_SOURCE_DIR}/tools/arm_mem_report.py --library $<TARGET_FILE:sysfw> "sysfw (ARM926EJ-S)"
  COMMENT "sysfw for the netX 51: undefined symbols and memory use"
  VERBATIM)
