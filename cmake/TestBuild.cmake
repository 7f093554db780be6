# Initial cache of the end-to-end test build:
#   cmake -C cmake/TestBuild.cmake -S . -B build-e2e
# WebDriver may drive the window, every peer is on loopback or in the peers folder, and the update
# check asks a loopback server and trusts a key pair made in the build folder.
include(${CMAKE_CURRENT_LIST_DIR}/LoopbackPeers.cmake)
math(EXPR velmora_update_port "${VELMORA_PEERS_PORT} + 1")
set(VELMORA_UPDATE_ENDPOINT
    "https://127.0.0.1:${velmora_update_port}/velmora-scanner/stable/manifest.json" CACHE STRING "")
set(VELMORA_UPDATE_TEST_KEY ON CACHE BOOL "")
set(VELMORA_ALLOW_AUTOMATION ON CACHE BOOL "")
