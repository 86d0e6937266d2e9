// How the packer's failures travel to the tool that reports them: a message
// text, without its final period. It is the packer library's one error type;
// nothing else is caught, so exhausted memory (std::bad_alloc) passes every
// level.
#ifndef BALER_PACKER_MESSAGE_TEXT_H
#define BALER_PACKER_MESSAGE_TEXT_H

#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace baler {

class MessageText : public std::exception {
 public:
  explicit MessageText(std::string text) : text_(std::move(text)) {}
  const std::string& Text() const { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

// A name as messages show it: between single quotes.
inline std::string Quoted(std::string_view name) { return std::string("'").append(name).append("'"); }

}  // namespace baler

#endif  // BALER_PACKER_MESSAGE_TEXT_H
