# The factory is the one place that names the formats. It is included from the
# top level once every format directory has been added, and builds with
# whichever formats exist so far.
add_library(zeltrak_factory ${CMAKE_CURRENT_LIST_DIR}/factory.cpp)
target_link_libraries(zeltrak_factory PUBLIC zeltrak_msgbase)
foreach(format jam squish hudson)
  string(TOUPPER ${format} upper)
  if(TARGET zeltrak_${format})
    target_link_libraries(zeltrak_factory PUBLIC zeltrak_${format})
    target_compile_definitions(zeltrak_factory PRIVATE ZELTRAK_HAVE_${upper}=1)
  endif()
endforeach()

zeltrak_test(factory_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/factory_test.cpp
  LIBS zeltrak_factory)
foreach(format jam squish hudson)
  string(TOUPPER ${format} upper)
  if(TARGET zeltrak_${format})
    target_compile_definitions(factory_test PRIVATE ZELTRAK_HAVE_${upper}=1)
  endif()
endforeach()

zeltrak_test(formats_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/formats_test.cpp
  LIBS zeltrak_factory)
