# Build-time configuration. The program reads no configuration of its own at run time:
# every value below is compiled in.
set(VELMORA_SHOP_BASE_URL "https://shop.velmora.example" CACHE STRING
    "Base URL of the shop (scheme and host, no trailing slash)")
set(VELMORA_APP_IDENTIFIER "com.velmora.scanner" CACHE STRING
    "Application identifier in reverse-domain form; names the web view's data folders")
set(VELMORA_UPDATE_ENDPOINT "https://updates.velmora.example/velmora-scanner/stable/manifest.json"
    CACHE STRING "Address of the update manifest")
set(VELMORA_UPDATE_PUBLIC_KEY "" CACHE STRING
    "Update public key: base64 of a two-line minisign public key file (152 characters)")
set(VELMORA_DEVICE_ROOT "/" CACHE STRING
    "Root under which serial ports are listed (sys/class/tty) and opened; tests and the demo point it at a fake tree")
set(VELMORA_EXTRA_CA_FILE "" CACHE FILEPATH
    "A CA certificate file (PEM) the HTTP client trusts besides the system's, for a shop with a CA of its own")
option(VELMORA_ALLOW_AUTOMATION "Test builds only: let WebDriver automate the window" OFF)
option(VELMORA_STARTUP_TRACE
       "Benchmark builds only: write probes of the start-up to standard error (bench/program_startup_bench)"
       OFF)
set(VELMORA_UI_DIST "" CACHE PATH
    "An already built page folder to embed instead of building ui/ (npm run build)")
option(VELMORA_UPDATE_TEST_KEY
       "Test builds only: make an update key pair in the build folder and build its public key in"
       OFF)
