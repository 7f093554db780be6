// Settles a call with a command's result: resolved with its value, or rejected with its error's
// text. The one place where an error of the program becomes a page's rejection.
#pragma once

#include <utility>

#include "contract/invocation.h"
#include "json/value.h"
#include "support/expected.h"

namespace velmora::app {

template <class T>
void answer(contract::Invocation& invocation, Expected<T> result) {
  if (result) {
    std::move(invocation.reply).resolve(json::Value(std::move(*result)));
  } else {
    std::move(invocation.reply).reject(result.error().rejection_text());
  }
}

}  // namespace velmora::app
