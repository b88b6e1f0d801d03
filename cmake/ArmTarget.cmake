# ctlfw for the real STM32F4: an ELF with the memory map of the linker script,
# a .bin with the gaps filled with 0xFF, and the flash and RAM use printed.
# The link fails when code reaches ulChPgm or RAM leaves less than the
# 1024-byte reserve below the stack top.
file(GLOB_RECURSE CTLFW_ARM_SOURCES CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/ctlfw/*.cpp
  ${PROJECT_SOURCE_DIR}/platform/target/stm32f4/*.cpp)
set(CTLFW_LD ${PROJECT_SOURCE_DIR}/platform/target/stm32f4/stm32f4_ctlfw.ld)
include(${PROJECT_SOURCE_DIR}/cmake/CtlfwAccessTbl.cmake)
ctlfw_access_table(CTLFW_ACCESS_TBL CTLFW_GEN_INCLUDE)

add_executable(ctlfw.elf ${CTLFW_ARM_SOURCES} ${CTLFW_ACCESS_TBL})
target_include_directories(ctlfw.elf PRIVATE
  ${PROJECT_SOURCE_DIR}/ctlfw ${CTLFW_GEN_INCLUDE} ${PROJECT_SOURCE_DIR}/platform/include ${PROJECT_SOURCE_DIR}/common/include
  ${PROJECT_SOURCE_DIR})
target_compile_definitions(ctlfw.elf PRIVATE DRIVE_TARGET=1)
target_compile_options(ctlfw.elf PRIVATE -O2 -g -Wall -Wextra -Werror -Wno-missing-field-initializers
  -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit -ffunction-sections -fdata-sections)
target_link_options(ctlfw.elf PRIVATE -T${CTLFW_LD} -nostartfiles --specs=nano.specs --specs=nosys.specs
  -Wl,--gc-sections -Wl,-Map=${CMAKE_CURRENT_BINARY_DIR}/ctlfw.map)
set_target_properties(ctlfw.elf PROPERTIES LINK_DEPENDS ${CTLFW_LD})

add_custom_command(TARGET ctlfw.elf POST_BUILD
  COMMAND ${CMAKE_OBJCOPY} -O binary --gap-fill 0xFF $<TARGET_FILE:ctlfw.elf> ${CMAKE_CURRENT_BINARY_DIR}/ctlfw.bin
  COMMAND python3 ${PROJECT_SOURCE_DIR}/tools/arm_mem_report.py $<TARGET_FILE:ctlfw.elf>
  COMMENT "ctlfw.bin and memory use")

# The slice benchmark (tools/bench_arm_slices.sh, not built by default): the
# same program with its background loop replaced by calls of each slice body
# between marker functions, for counting instructions under qemu-system-arm.
add_executable(ctlfw-slice-bench.elf EXCLUDE_FROM_ALL ${CTLFW_ARM_SOURCES} ${CTLFW_ACCESS_TBL}
  ${PROJECT_SOURCE_DIR}/tools/arm_bench/slice_bench.cpp)
get_target_property(CTLFW_ARM_INCLUDES ctlfw.elf INCLUDE_DIRECTORIES)
get_target_property(CTLFW_ARM_OPTIONS ctlfw.elf COMPILE_OPTIONS)
get_target_property(CTLFW_ARM_LINK ctlfw.elf LINK_OPTIONS)
target_include_directories(ctlfw-slice-bench.elf PRIVATE ${CTLFW_ARM_INCLUDES})
target_compile_definitions(ctlfw-slice-bench.elf PRIVATE DRIVE_TARGET=1)
target_compile_options(ctlfw-slice-bench.elf PRIVATE ${CTLFW_ARM_OPTIONS})
target_link_options(ctlfw-slice-bench.elf PRIVATE ${CTLFW_ARM_LINK} -Wl,--wrap=_ZN5ctlfw4mainEv)
