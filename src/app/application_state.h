// The one shared state every scanner and shop command works on, and the settings and platform
// services the commands reach through the shared-state container besides it.
#pragma once

#include <memory>
#include <string>

#include "http/client.h"
#include "http/shop.h"
#include "scanner/commands.h"

namespace velmora::app {

struct ApplicationState {
  std::unique_ptr<http::Client> http_client;  // shared by every task without a lock
  scanner::PortSlot scanner_port;
  http::AccessToken access_token;
};

// Fixed when the program is built.
struct ShopSettings {
  std::string base_url;
};

}  // namespace velmora::app
