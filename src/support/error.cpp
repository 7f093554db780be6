/*
 * Flattens error chains: caused_by puts the cause's own message first, then that cause's causes,
 * so repeated wrapping yields one flat list that rejection_text joins with ": ".
 */
#include "support/error.h"

namespace velmora {

Error Error::caused_by(std::string message, const Error& cause) {
  std::vector<std::string> chain;
  chain.reserve(cause.causes_.size() + 1);
  chain.push_back(cause.message_);
  chain.insert(chain.end(), cause.causes_.begin(), cause.causes_.end());
  return Error(std::move(message), std::move(chain));
}

std::string Error::rejection_text() const {
  std::string text = message_;
  for (const std::string& cause : causes_) {
    text += ": ";
    text += cause;
  }
  return text;
}

}  // namespace velmora
