// The four scanner commands the pages call. Each holds the port lock for its whole work: from
// before the test for an open port until its result is built.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "json/value.h"
#include "scanner/replies/get_time.h"
#include "scanner/serial_port.h"
#include "support/expected.h"
#include "support/poison_mutex.h"

namespace velmora::scanner {

// The open scanner port, or an empty pointer when none is open.
using PortSlot = PoisonMutex<std::unique_ptr<SerialPort>>;

// "success", or "already opened" without looking at the ports.
Expected<std::string> open_scanner(PortSlot& slot, SerialLibrary& library);
// "success", or "already closed".
Expected<std::string> close_scanner(PortSlot& slot);
// `command` is "interrogate", "get_barcodes" or "clear_barcodes".
Expected<json::Value> scanner_command(PortSlot& slot, std::string_view command);
// Milliseconds by which `now` is ahead of the scanner's clock.
Expected<std::int64_t> get_time_drift(PortSlot& slot, const replies::Clock& now);
Expected<std::int64_t> get_time_drift(PortSlot& slot);

}  // namespace velmora::scanner
