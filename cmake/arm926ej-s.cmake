# Toolchain: Debian's arm-none-eabi-gcc for the netX 51's ARM926EJ-S
# (ARM state, no floating-point unit: floats in the compiler's library).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy CACHE FILEPATH "")
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(DRIVE_ARM_FLAGS "-mcpu=arm926ej-s -marm -mfloat-abi=soft -ffp-contract=off")
set(CMAKE_C_FLAGS_INIT "${DRIVE_ARM_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${DRIVE_ARM_FLAGS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# The top-level CMakeLists.txt builds sysfw for this chip (cmake/NetxTarget.cmake).
set(DRIVE_TARGET_CHIP netx51)
