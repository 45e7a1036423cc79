#pragma once
// The minimal component base: an owner, and the "being loaded" and "being designed" states
// that some setters look at.
#include <stdexcept>
#include <string>

namespace platform {

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  std::string Message() const { return what(); }
};

enum ComponentStateFlag : unsigned {
  csLoading = 1u << 0,    // the component is being read from its window description
  csDesigning = 1u << 1,  // the component lives in a designer, not in a running program
};

class TComponent {
 public:
  explicit TComponent(TComponent* owner) : owner_(owner) {}
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;
  virtual ~TComponent() = default;

  TComponent* Owner() const { return owner_; }
  unsigned ComponentState() const { return state_ | (owner_ ? owner_->ComponentState() : 0u); }
  bool IsLoading() const { return (ComponentState() & csLoading) != 0; }
  bool IsDesigning() const { return (ComponentState() & csDesigning) != 0; }
  void SetComponentState(unsigned flags) { state_ = flags; }

 private:
  TComponent* owner_;
  unsigned state_ = 0;
};

}  // namespace platform
