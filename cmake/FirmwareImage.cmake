# A firmware program image: its sources are compiled as objects and then
# partially linked into one relocatable object in which every .data and .bss
# input section is gathered into <name>_data / <name>_bss. The linker defines
# __start_<name>_data etc. for those sections, and the simulation snapshots and
# restores them on a chip reset. Kept areas live in named sections of their own
# (".BereichFesteDaten", "ProtectedArea") outside that range.
#
# With link-time optimisation (-flto in the build's flags) the objects hold
# the compiler's intermediate code, which a plain `ld -r` passes through
# without any section of the script: there the compiler driver does the
# partial link, optimising the program's objects together and emitting real
# code and data (-flinker-output=nolto-rel), so that the sections exist in
# every build. DRIVE_FIRMWARE_LTO compiles the programs' objects for that
# path in a build without LTO elsewhere (the soak build: its tests see the
# optimised build's images without linking every program with LTO).
option(DRIVE_FIRMWARE_LTO "Compile the firmware images with link-time optimisation" OFF)

# Writes CONTENT to PATH only when it differs from what PATH holds, so that
# a configure run leaves the file's time, and everything built from it, alone.
function(drive_write_if_changed PATH CONTENT)
  if(EXISTS ${PATH})
    file(READ ${PATH} old)
    if(old STREQUAL CONTENT)
      return()
    endif()
  endif()
  file(WRITE ${PATH} "${CONTENT}")
endfunction()

function(add_firmware_image NAME)
  cmake_parse_arguments(FW "" "" "SOURCES;INCLUDES;DEFINITIONS;LIBS" ${ARGN})
  add_library(${NAME}_objs OBJECT ${FW_SOURCES})
  target_include_directories(${NAME}_objs PUBLIC ${FW_INCLUDES})
  target_compile_definitions(${NAME}_objs PUBLIC ${FW_DEFINITIONS})
  target_compile_options(${NAME}_objs PRIVATE ${DRIVE_WARNINGS} -fno-exceptions -fno-rtti -fno-threadsafe-statics)
  target_link_libraries(${NAME}_objs PUBLIC ${FW_LIBS})
  if(DRIVE_FIRMWARE_LTO)
    target_compile_options(${NAME}_objs PRIVATE -flto=auto)
  endif()
  if(DRIVE_SANITIZE AND NOT DRIVE_FUZZ)
    # The test build's programs optimised as its simulation is (the tests' own
    # code stays at the build's -O1), every check kept, a report still naming
    # file and line: about 1 % fewer host instructions on the idle board, 1.4 %
    # on the turning one.
    target_compile_options(${NAME}_objs PRIVATE -O3)
  endif()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${NAME}_image.ld)
  drive_write_if_changed(${script}
"SECTIONS {
  ${NAME}_relro : { *(.data.rel.ro .data.rel.ro.*) }
  ${NAME}_data : { *(.data .data.* .gnu.linkonce.d.*) }
  ${NAME}_bss : { *(.bss .bss.* .gnu.linkonce.b.* COMMON) }
}
")
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${NAME}_image.o)
  string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
  separate_arguments(flags UNIX_COMMAND "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${config}}")
  if(DRIVE_FIRMWARE_LTO OR "${flags}" MATCHES "(^|;)-flto")
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      message(FATAL_ERROR "firmware image ${NAME}: the partial link of LTO objects needs gcc")
    endif()
    # The objects' own options (their code model among them: sysfw is
    # position-independent) and the build's flags, for the code generated here.
    set(link ${CMAKE_CXX_COMPILER} ${flags} "$<TARGET_PROPERTY:${NAME}_objs,COMPILE_OPTIONS>" -nostdlib -r
      -flinker-output=nolto-rel -Wl,-T,${script})
  else()
    set(link ld -m elf_i386 -r -T ${script})
  endif()
  add_custom_command(OUTPUT ${out}
    COMMAND ${link} $<TARGET_OBJECTS:${NAME}_objs> -o ${out}
    COMMAND ${CMAKE_COMMAND} -DOBJECT=${out} -DIMAGE=${NAME} -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/CheckImage.cmake
    DEPENDS ${NAME}_objs $<TARGET_OBJECTS:${NAME}_objs> ${script} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/CheckImage.cmake
    COMMAND_EXPAND_LISTS
    COMMENT "Partial link of firmware image ${NAME}")
  # Linked as an object, not an archive member, so that the whole program is
  # always in the binary (the board finds its entry points by weak reference).
  add_custom_target(${NAME}_image DEPENDS ${out})
  add_library(${NAME} INTERFACE)
  add_dependencies(${NAME} ${NAME}_image)
  target_link_libraries(${NAME} INTERFACE ${out})
  target_include_directories(${NAME} INTERFACE ${FW_INCLUDES})
  target_compile_definitions(${NAME} INTERFACE ${FW_DEFINITIONS})
  target_link_libraries(${NAME} INTERFACE ${FW_LIBS})
  # The platform layers it calls live in the sim library (circular, resolved by CMake).
  target_link_libraries(${NAME} INTERFACE sim)
endfunction()
