# The notify mode. libnotify's headers give the function types; the library
# itself is opened at run time, so dovi links neither it nor GLib.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBNOTIFY REQUIRED libnotify)

target_sources(dovi_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/notify_mode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/libnotify.cpp
)
target_include_directories(dovi_core SYSTEM PRIVATE ${LIBNOTIFY_INCLUDE_DIRS})
target_compile_options(dovi_core PRIVATE ${LIBNOTIFY_CFLAGS_OTHER})
target_link_libraries(dovi_core PUBLIC ${CMAKE_DL_LIBS})

if(BUILD_TESTING)
  add_subdirectory(tests/notify)
endif()
