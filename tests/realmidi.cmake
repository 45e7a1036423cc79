# Real MIDI systems: the naming rule, the JACK byte parser, the outgoing queue, and the JACK
# and ALSA drivers against real servers.
morvane_test(realmidi_naming_test unit realmidi_naming_test.cpp realmidi_parser_test.cpp)
morvane_test(realmidi_queue_test threads realmidi_queue_test.cpp)

# Against the JACK server that scripts/test.sh starts; the KESTRA peer is started by the tests.
morvane_test(realmidi_jack_test jack realmidi_jack_test.cpp)
# Some tests stop and start a server of their own with the script that scripts/test.sh uses.
target_compile_definitions(realmidi_jack_test PRIVATE
  KESTRA_PEER_PATH="$<TARGET_FILE:kestra_peer>"
  JACK_SERVER_SCRIPT="${PROJECT_SOURCE_DIR}/scripts/jack-server.sh")
add_dependencies(realmidi_jack_test kestra_peer)

# Against the ALSA sequencer, where the machine has one (scripts/alsa-vm.sh runs the tests
# labelled "alsa" in a virtual machine that has one); skipped otherwise. The ALSA KESTRA peer
# is started by the tests.
morvane_test(realmidi_alsa_test alsa realmidi_alsa_test.cpp)
target_compile_definitions(realmidi_alsa_test PRIVATE
  KESTRA_PEER_PATH="$<TARGET_FILE:alsa_kestra_peer>")
add_dependencies(realmidi_alsa_test alsa_kestra_peer)
