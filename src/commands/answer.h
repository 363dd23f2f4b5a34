// What a command call gives back to the page.
#pragma once

#include <string>

#include "support/error.h"

namespace mv {

struct Answer {
  enum class Kind { NotFound, Value, Error };
  Kind kind = Kind::Value;
  std::string text;  // JSON text for a value, the refusal text for an error

  static Answer value(std::string json) { return {Kind::Value, std::move(json)}; }
  static Answer null() { return {Kind::Value, "null"}; }
  static Answer error(std::string message) { return {Kind::Error, std::move(message)}; }
  // The one answer of a command that only acts: null once it has acted, else
  // the whole chain of the reason it did not.
  static Answer from(const Status& status) { return status ? null() : error(status.error().text()); }
  static Answer not_found(std::string name) { return {Kind::NotFound, "Command " + name + " not found"}; }
};

}  // namespace mv
