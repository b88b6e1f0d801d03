# Run after the partial link of a firmware image (cmake -DOBJECT=... -DIMAGE=...
# -P CheckImage.cmake): the object must hold real code (no intermediate code
# of link-time optimisation left) and the section <image>_bss with the
# program's variables (a program may have no initialised ones), or a chip
# reset in the simulation would keep the old values.
execute_process(COMMAND readelf -S -W ${OBJECT} OUTPUT_VARIABLE sections RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${OBJECT}")
endif()
if(sections MATCHES "\\.gnu\\.lto_")
  message(FATAL_ERROR "${OBJECT} still holds LTO intermediate code: its sections are not the program's")
endif()
if(NOT sections MATCHES " ${IMAGE}_bss +NOBITS +[0-9a-f]+ +[0-9a-f]+ +([0-9a-f]+)" OR CMAKE_MATCH_1 MATCHES "^0+$")
  message(FATAL_ERROR "${OBJECT} has no section ${IMAGE}_bss with content: "
    "the partial link did not gather the program's .bss (a chip reset would not clear it)")
endif()
