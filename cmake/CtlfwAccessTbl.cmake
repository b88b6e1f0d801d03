# ctlfw's parameter access table: one data file (ctlfw/src/AccessTbl.txt)
# turned by tools/gen_access_tbl.py into the table rows and the parameter
# records, both included as src/... from the directory returned in OUT_INCLUDE.
function(ctlfw_access_table OUT_SOURCES OUT_INCLUDE)
  set(dir ${CMAKE_BINARY_DIR}/ctlfw_gen)
  set(data ${PROJECT_SOURCE_DIR}/ctlfw/src/AccessTbl.txt)
  set(gen ${PROJECT_SOURCE_DIR}/tools/gen_access_tbl.py)
  set(outs ${dir}/src/AccessTblRecords.h ${dir}/src/AccessTblRows.inc)
  add_custom_command(OUTPUT ${outs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}/src
    COMMAND python3 ${gen} ${data} ${outs}
    DEPENDS ${data} ${gen}
    COMMENT "Access table of ctlfw from its data file")
  set(${OUT_SOURCES} ${outs} PARENT_SCOPE)
  set(${OUT_INCLUDE} ${dir} PARENT_SCOPE)
endfunction()
