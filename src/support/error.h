// The program's error value: a user-visible message and the ordered chain of its causes.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace velmora {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, std::vector<std::string> causes)
      : message_(std::move(message)), causes_(std::move(causes)) {}

  // An error whose first cause is `cause`, followed by the causes of `cause`.
  static Error caused_by(std::string message, const Error& cause);

  const std::string& message() const noexcept { return message_; }
  const std::vector<std::string>& causes() const noexcept { return causes_; }

  // The message, then ": " and the message of each cause in chain order.
  std::string rejection_text() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
  std::vector<std::string> causes_;
};

}  // namespace velmora
