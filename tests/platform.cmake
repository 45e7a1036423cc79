# Platform services: global memory, notification windows, the MIDI service, the virtual driver
# and the gate that the MIDI systems' threads pass.
morvane_test(platform_memory_test unit platform_memory_test.cpp)
morvane_test(platform_notify_test unit platform_notify_test.cpp)
morvane_test(platform_notify_threads_test threads
  platform_notify_threads_test.cpp)
morvane_test(platform_midi_service_test unit platform_midi_service_test.cpp)
morvane_test(platform_midi_system_test unit platform_midi_system_test.cpp)
morvane_test(platform_midi_io_test threads platform_midi_io_test.cpp)
morvane_test(platform_direct_route_test threads platform_direct_route_test.cpp)
morvane_test(platform_backlog_test unit platform_backlog_test.cpp)
morvane_test(platform_gate_test threads platform_gate_test.cpp)
morvane_test(platform_device_cache_test unit platform_device_cache_test.cpp)
morvane_test(platform_routed_stream_test unit platform_routed_stream_test.cpp)
morvane_test(platform_device_set_signal_test threads platform_device_set_signal_test.cpp)
