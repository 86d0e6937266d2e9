// How failures travel to the driver: a message text (without its final
// period, which the driver adds) or a UsageError, which asks for the usage
// text. Nothing else is caught, so exhausted memory passes every level.
#ifndef BALER_DRIVER_MESSAGES_H
#define BALER_DRIVER_MESSAGES_H

#include <string>
#include <utility>

namespace baler {

class MessageText {
 public:
  explicit MessageText(std::string text) : text_(std::move(text)) {}
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

struct UsageError {};

}  // namespace baler

#endif  // BALER_DRIVER_MESSAGES_H
