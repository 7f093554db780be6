// Where tasks run: something that takes work items and runs each once on one of its threads.
#pragma once

#include <functional>

namespace velmora::runtime {

class Executor {
 public:
  virtual ~Executor() = default;
  // Thread-safe; may be called from any thread, also from inside a running work item.
  virtual void post(std::function<void()> work) = 0;
};

}  // namespace velmora::runtime
