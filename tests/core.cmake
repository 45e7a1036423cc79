# The MIDI core: monitor line, event ring, driver callback, input and output components.
morvane_test(core_monitor_test unit core_monitor_test.cpp)
morvane_test(core_route_rules_test unit core_route_rules_test.cpp)
morvane_test(core_route_filter_test threads core_route_filter_test.cpp)
morvane_test(core_ring_test unit core_ring_test.cpp)
morvane_test(core_callback_test unit core_callback_test.cpp)
morvane_test(core_ring_stress_test threads core_ring_stress_test.cpp)
morvane_test(core_input_test threads core_input_test.cpp)
morvane_test(core_output_test threads core_output_test.cpp)

# Calibration by playing: the recorder, the analysis against a synthetic player, the stored
# section.
morvane_test(core_calibration_test unit core_calibration_test.cpp core_calibration_store_test.cpp)
target_link_libraries(core_calibration_test PRIVATE morvane_calibration)
