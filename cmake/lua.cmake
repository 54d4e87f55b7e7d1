# Lua 5.3 with 32-bit integers and single-precision floats (LUA_32BITS) and
# bit32 (LUA_COMPAT_5_2), built from Debian's source package, which the
# install script unpacks outside the repository.
set(KELVASH_LUA_SOURCE_DIR "" CACHE PATH "Unpacked Debian lua5.3 source")
if(NOT KELVASH_LUA_SOURCE_DIR)
  file(GLOB _lua_candidates "${CMAKE_SOURCE_DIR}/.deps/lua5.3-*")
  list(SORT _lua_candidates)
  list(GET _lua_candidates -1 KELVASH_LUA_SOURCE_DIR)
endif()
if(NOT EXISTS "${KELVASH_LUA_SOURCE_DIR}/src/lapi.c")
  message(FATAL_ERROR "Lua 5.3 source not found (run scripts/install-deps.sh)")
endif()
file(GLOB _lua_sources "${KELVASH_LUA_SOURCE_DIR}/src/*.c")
list(FILTER _lua_sources EXCLUDE REGEX "/(lua|luac)\\.c$")
# Debian's patched luaconf.h takes the multiarch triplet from a generated header.
set(_lua_gen "${CMAKE_BINARY_DIR}/lua-generated")
file(WRITE "${_lua_gen}/lua5.3-deb-multiarch.h.in"
  "#ifndef LUA_DEB_MULTIARCH_H\n#define LUA_DEB_MULTIARCH_H\n#define DEB_HOST_MULTIARCH \"arm-linux-gnueabihf\"\n#endif\n")
configure_file("${_lua_gen}/lua5.3-deb-multiarch.h.in" "${_lua_gen}/lua5.3-deb-multiarch.h" COPYONLY)
add_library(lua53 STATIC ${_lua_sources})
set_source_files_properties(${_lua_sources} PROPERTIES LANGUAGE C)
target_compile_definitions(lua53 PUBLIC LUA_32BITS LUA_COMPAT_5_2 PRIVATE LUA_USE_LINUX)
target_compile_options(lua53 PRIVATE -w)
target_include_directories(lua53 SYSTEM PUBLIC "${KELVASH_LUA_SOURCE_DIR}/src" "${_lua_gen}")
target_link_libraries(lua53 PUBLIC m ${CMAKE_DL_LIBS})
