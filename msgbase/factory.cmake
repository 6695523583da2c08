# The factory is the one place that names the formats. It is included from the
# top level once every format directory has been added.
add_library(zeltrak_factory ${CMAKE_CURRENT_LIST_DIR}/factory.cpp)
target_link_libraries(zeltrak_factory PUBLIC zeltrak_msgbase zeltrak_jam zeltrak_squish zeltrak_hudson)

zeltrak_test(factory_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/factory_test.cpp
  LIBS zeltrak_factory)

zeltrak_test(formats_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/formats_test.cpp
  LIBS zeltrak_factory zeltrak_testing)

zeltrak_test(contract_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/contract_test.cpp
  LIBS zeltrak_factory zeltrak_testing)

# A disk that fills up for real, for every format.
zeltrak_test(full_disk_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/full_disk_test.cpp
  LIBS zeltrak_factory zeltrak_testing)
