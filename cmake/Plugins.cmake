# bd_plugin_sections(TARGET)
# Compiles TARGET, a library that plug-ins link, with one section per
# function and object, so that the modules' --gc-sections leaves out what
# they never reach. (Only where the linker may: the mingw-w64 linker keeps
# every function that has unwind information, which is nearly all.)
function(bd_plugin_sections target)
  target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections)
endfunction()

# bd_add_plugin(NAME IMPL_TARGET TABLE_ACCESSOR)
# Builds the deliverable NAME as a loadable module: build/plugins/NAME.so
# natively, build-win32/plugins/NAME.auf (a 32-bit DLL) in the cross build.
# IMPL_TARGET is the static library holding the filter body; the module adds
# only the GetFilterTable entry, its one export, and drops every section
# that the export does not reach.
function(bd_add_plugin name impl table_accessor)
  add_library(${name} MODULE ${PROJECT_SOURCE_DIR}/common/plugin_entry.cpp)
  target_link_libraries(${name} PRIVATE ${impl} bd_common)
  target_compile_definitions(${name} PRIVATE BD_PLUGIN_TABLE=${table_accessor})
  bd_plugin_sections(${name})
  target_link_options(${name} PRIVATE -Wl,--gc-sections)
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${BD_PLUGIN_DIR}
    RUNTIME_OUTPUT_DIRECTORY ${BD_PLUGIN_DIR}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  if(BD_WIN32)
    set_target_properties(${name} PROPERTIES SUFFIX ".auf")
  else()
    set_target_properties(${name} PROPERTIES SUFFIX ".so")
    target_link_options(${name} PRIVATE
      -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/plugin_exports.map -Wl,--no-undefined)
  endif()
  set_property(GLOBAL APPEND PROPERTY BD_PLUGINS ${name})
endfunction()
