// What a command call gives back to the page.
#pragma once

#include <string>

namespace mv {

struct Answer {
  enum class Kind { NotFound, Value, Error };
  Kind kind = Kind::Value;
  std::string text;  // JSON text for a value, the refusal text for an error

  static Answer value(std::string json) { return {Kind::Value, std::move(json)}; }
  static Answer null() { return {Kind::Value, "null"}; }
  static Answer error(std::string message) { return {Kind::Error, std::move(message)}; }
  static Answer not_found(std::string name) { return {Kind::NotFound, "Command " + name + " not found"}; }
};

}  // namespace mv
