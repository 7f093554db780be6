// Probes of the start-up, for a build configured with VELMORA_STARTUP_TRACE=ON: each mark writes
// one line "startup-trace <monotonic ns> <event>" to standard error, which the start-up
// benchmark turns into a breakdown. In every other build the probes do nothing.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string_view>

#include "contract/invocation.h"

namespace velmora::shell::startup_trace {

void mark(std::string_view event, std::string_view detail = {});

// Marks what only the toolkit and the page see: the web process launched, the window mapped, the
// load's steps, the page's document start and its first texts.
void watch(WebKitWebContext* context);
void watch(WebKitWebView* view, GtkWindow* window);

// `sink`, marking when the command `command` has its answer.
std::unique_ptr<contract::ReplySink> traced(std::string_view command,
                                            std::unique_ptr<contract::ReplySink> sink);

}  // namespace velmora::shell::startup_trace
