# The program: settings file, start-up timer, slider, window and lifecycle.

# The timer needs no window system: its test links the core alone, so that the ThreadSanitizer
# build, which leaves the window out, runs it too.
morvane_test(app_threaded_timer_test threads app_threaded_timer_test.cpp)

if(MORVANE_WITH_UI)
  find_package(Qt6 REQUIRED COMPONENTS Test)

  # morvane_app_test(NAME LABEL sources...): a test of the window's classes, linked against
  # the program's library. Qt runs offscreen, so the tests need no display.
  function(morvane_app_test name label)
    add_executable(${name} ${ARGN})
    target_link_libraries(${name} PRIVATE morvane_ui morvane_core morvane_test_faults Qt6::Test
      GTest::gtest)
    gtest_discover_tests(${name} PROPERTIES LABELS "${label}"
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen" DISCOVERY_TIMEOUT 60)
  endfunction()

  morvane_app_test(app_ini_file_test unit app_ini_file_test.cpp app_qt_main.cpp)
  morvane_app_test(app_slider_test unit app_slider_test.cpp app_qt_main.cpp)
  morvane_app_test(app_window_test unit app_window_test.cpp app_qt_main.cpp)
  morvane_app_test(app_direct_route_test unit app_direct_route_test.cpp app_qt_main.cpp)
  morvane_app_test(app_devices_test unit app_devices_test.cpp app_qt_main.cpp)
  # The window's parts without the window.
  morvane_app_test(app_route_pair_test unit app_route_pair_test.cpp app_qt_main.cpp)
  morvane_app_test(app_first_run_choice_test unit app_first_run_choice_test.cpp)
  target_link_libraries(app_first_run_choice_test PRIVATE GTest::gtest_main)
  morvane_app_test(app_touch_calibration_test unit app_touch_calibration_test.cpp app_qt_main.cpp)
  morvane_app_test(app_form_inventory_test unit app_form_inventory_test.cpp app_qt_main.cpp)
  target_compile_definitions(app_form_inventory_test PRIVATE
    MORVANE_INVENTORY_PATH="${CMAKE_CURRENT_SOURCE_DIR}/data/form_inventory.txt")

  # The window with KESTRA peers that come and go (started by the tests): on the JACK server
  # that scripts/test.sh starts, and on the ALSA sequencer where the machine has one
  # (scripts/alsa-vm.sh gives one), skipped elsewhere.
  morvane_app_test(app_jack_devices_test jack app_realmidi_devices_test.cpp app_qt_main.cpp)
  target_compile_definitions(app_jack_devices_test PRIVATE
    KESTRA_PEER_PATH="$<TARGET_FILE:kestra_peer>"
    JACK_SERVER_SCRIPT="${PROJECT_SOURCE_DIR}/scripts/jack-server.sh")
  add_dependencies(app_jack_devices_test kestra_peer)
  morvane_app_test(app_alsa_devices_test alsa app_realmidi_devices_test.cpp app_qt_main.cpp)
  target_compile_definitions(app_alsa_devices_test PRIVATE MORVANE_ON_ALSA
    KESTRA_PEER_PATH="$<TARGET_FILE:alsa_kestra_peer>"
    JACK_SERVER_SCRIPT="${PROJECT_SOURCE_DIR}/scripts/jack-server.sh")
  add_dependencies(app_alsa_devices_test alsa_kestra_peer)

  # The calibration dialog, fed by a synthetic pianist; it saves a picture of itself for the
  # README as <build>/calibration.png.
  morvane_app_test(app_calibration_dialog_test unit app_calibration_dialog_test.cpp
    app_qt_main.cpp)
  target_compile_definitions(app_calibration_dialog_test PRIVATE
    MORVANE_CALIBRATION_PICTURE="${CMAKE_BINARY_DIR}/calibration.png")

  # The autostart entry's text, without an application object.
  morvane_app_test(app_desktop_entry_test unit app_desktop_entry_test.cpp)
  target_link_libraries(app_desktop_entry_test PRIVATE GTest::gtest_main)

  # The MIDI system chosen in the window, in the settings file; no application object.
  morvane_app_test(app_midi_system_setting_test unit app_midi_system_setting_test.cpp)
  target_link_libraries(app_midi_system_setting_test PRIVATE GTest::gtest_main)
  # morvane --list-devices in process, on a system that counts its opens.
  morvane_app_test(app_device_listing_test unit app_device_listing_test.cpp)
  target_link_libraries(app_device_listing_test PRIVATE GTest::gtest_main)

  # The icon's sizes, drawn into images only.
  morvane_app_test(app_program_icon_test unit app_program_icon_test.cpp)
  target_link_libraries(app_program_icon_test PRIVATE GTest::gtest_main)

  # The whole program in child processes: these need their own main, without an application
  # object, and the executable itself.
  morvane_app_test(app_lifecycle_test unit app_lifecycle_test.cpp)
  target_link_libraries(app_lifecycle_test PRIVATE GTest::gtest_main)
  target_compile_definitions(app_lifecycle_test PRIVATE
    MORVANE_EXECUTABLE="$<TARGET_FILE:morvane>")
  add_dependencies(app_lifecycle_test morvane)

  # The real executable on the ALSA sequencer, between two ALSA KESTRA peers; run where the
  # machine has a sequencer (scripts/alsa-vm.sh gives one), skipped elsewhere.
  morvane_test(app_alsa_program_test alsa app_alsa_program_test.cpp)
  target_compile_definitions(app_alsa_program_test PRIVATE
    MORVANE_EXECUTABLE="$<TARGET_FILE:morvane>"
    KESTRA_PEER_PATH="$<TARGET_FILE:alsa_kestra_peer>")
  add_dependencies(app_alsa_program_test morvane alsa_kestra_peer)
endif()
