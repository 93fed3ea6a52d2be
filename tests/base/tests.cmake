# What every folder of src uses and none owns: the linked lists of records,
# the millisecond clock and deadlines, and the wait for input.
add_core_test(NAME base.linked_list SOURCES ${CMAKE_CURRENT_LIST_DIR}/linked_list_test.cpp LABELS base)
add_core_test(NAME base.deadline SOURCES ${CMAKE_CURRENT_LIST_DIR}/deadline_test.cpp LABELS base)
add_core_test(NAME base.waiting SOURCES ${CMAKE_CURRENT_LIST_DIR}/waiting_test.cpp LABELS base)
