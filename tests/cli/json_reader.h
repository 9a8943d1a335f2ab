// What tavrel-cli prints, read with nlohmann/json into a plain tree that the tests compare:
// objects keep their members in the order written. Anything but exactly one JSON value (trailing
// text, invalid UTF-8, a key written twice in one object) is an error.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace cli_test {

struct JsonValue {
  enum class Type { Null, Bool, Number, String, Array, Object };
  Type type = Type::Null;
  bool boolean = false;
  double number = 0;
  std::string string;
  std::vector<JsonValue> array;
  // An object's members in the order written: keys[i] names values[i].
  std::vector<std::string> keys;
  std::vector<JsonValue> values;

  bool Has(const std::string& key) const;
  // The member; a null value when there is none.
  const JsonValue& operator[](const std::string& key) const;
  bool IsNull() const { return type == Type::Null; }
};

// Parses text; false with *error set when it is not exactly one JSON value.
bool ParseJson(const std::string& text, JsonValue* value, std::string* error);

}  // namespace cli_test
