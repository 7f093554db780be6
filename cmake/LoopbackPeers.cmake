# Shared part of the test and demo builds' initial caches (TestBuild.cmake, DemoBuild.cmake): the
# shop on loopback HTTPS at a port fixed for the build folder, and the fake device tree and the
# throwaway CA in the build folder's peers folder, which tests/e2e fills before it starts the
# program. The port comes from the folder's path, so that two checkouts on one machine do not meet.
string(MD5 velmora_folder_digest "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${velmora_folder_digest}" 0 4 velmora_folder_digest)
math(EXPR VELMORA_PEERS_PORT "41000 + (0x${velmora_folder_digest} % 1000) * 4")

set(VELMORA_PEERS_DIR "${CMAKE_BINARY_DIR}/peers" CACHE PATH
    "Test and demo builds: the folder the harness fills with the program's peers before it starts")
set(VELMORA_SHOP_BASE_URL "https://127.0.0.1:${VELMORA_PEERS_PORT}" CACHE STRING "")
set(VELMORA_DEVICE_ROOT "${VELMORA_PEERS_DIR}/device-root" CACHE STRING "")
set(VELMORA_EXTRA_CA_FILE "${VELMORA_PEERS_DIR}/certs/ca.pem" CACHE FILEPATH "")
