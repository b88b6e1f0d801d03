# sysfw's generated sources, for the host image and the target library:
# the parameter tables from the catalogue and the EtherCAT slave information
# images (one description, 16 images; the vendor number is the maker's, a
# product setting). Appends the generated .cpp files to the list OUT.
set(ECAT_VENDOR_ID "0x000002E1" CACHE STRING "EtherCAT vendor number in the slave information images")
function(sysfw_generated_sources OUT)
  set(src ${PROJECT_SOURCE_DIR}/sysfw)
  set(bin ${CMAKE_CURRENT_BINARY_DIR})
  set(catalogue ${src}/Global/DataBase/Data/catalogue.txt)
  set(tables ${bin}/Global/DataBase/DthTables.cpp)
  add_custom_command(OUTPUT ${tables}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${bin}/Global/DataBase
    COMMAND python3 ${PROJECT_SOURCE_DIR}/tools/gen_catalogue.py ${catalogue} ${tables}
    DEPENDS ${catalogue} ${PROJECT_SOURCE_DIR}/tools/gen_catalogue.py
    COMMENT "Parameter tables from the catalogue")
  set(description ${src}/NetX/NetX5x/ECAT/SiiImages.txt)
  set(images ${bin}/NetX/NetX5x/ECAT/SiiImages.cpp)
  add_custom_command(OUTPUT ${images}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${bin}/NetX/NetX5x/ECAT
    COMMAND python3 ${PROJECT_SOURCE_DIR}/tools/gen_sii.py ${description} ${images} ${ECAT_VENDOR_ID}
    DEPENDS ${description} ${PROJECT_SOURCE_DIR}/tools/gen_sii.py
    COMMENT "Slave information images")
  set(${OUT} ${${OUT}} ${tables} ${images} PARENT_SCOPE)
endfunction()
