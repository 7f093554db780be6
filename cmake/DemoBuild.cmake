# Initial cache of the demo build (make demo):
#   cmake -C cmake/DemoBuild.cmake -S . -B build-demo
# The test build's peers (the scanner simulator behind a fake device tree, the test shop on
# loopback), without automation and without an update key, so no update is ever offered.
include(${CMAKE_CURRENT_LIST_DIR}/LoopbackPeers.cmake)
