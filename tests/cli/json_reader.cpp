/*
 * Reads JSON text with nlohmann's ordered_json into the JsonValue tree, failing on a syntax error
 * or on any name repeated inside one object. A parser callback keeps a stack of the names seen in
 * each open object while the library reads. Once parsing succeeds, Converted copies the library
 * tree recursively. Member lookups are linear scans of the keys vector.
 */
#include "json_reader.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace cli_test {

namespace {

using Json = nlohmann::ordered_json;

// Recurses into arrays and objects; a JSON null falls through every branch and keeps the default
// Null type. Integers of every size become double, so integers above 2^53 lose exactness.
JsonValue Converted(const Json& json) {
  JsonValue v;
  if (json.is_boolean()) {
    v.type = JsonValue::Type::Bool;
    v.boolean = json.get<bool>();
  } else if (json.is_number()) {
    v.type = JsonValue::Type::Number;
    v.number = json.get<double>();
  } else if (json.is_string()) {
    v.type = JsonValue::Type::String;
    v.string = json.get<std::string>();
  } else if (json.is_array()) {
    v.type = JsonValue::Type::Array;
    for (const Json& element : json) v.array.push_back(Converted(element));
  } else if (json.is_object()) {
    v.type = JsonValue::Type::Object;
    // ordered_json keeps insertion order, so keys[i] and values[i] stay paired in the order
    // written.
    for (const auto& member : json.items()) {
      v.keys.push_back(member.key());
      v.values.push_back(Converted(member.value()));
    }
  }
  return v;
}

}  // namespace

bool JsonValue::Has(const std::string& key) const {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

const JsonValue& JsonValue::operator[](const std::string& key) const {
  // A static null lets a missing key return a reference that outlives the call; every miss shares
  // it.
  static const JsonValue kNull;
  const auto at = std::find(keys.begin(), keys.end(), key);
  // The key's distance from keys.begin() indexes values, which assumes both vectors have the same
  // length.
  return at == keys.end() ? kNull : values[static_cast<std::size_t>(at - keys.begin())];
}

bool ParseJson(const std::string& text, JsonValue* value, std::string* error) {
  *value = JsonValue();
  // The library keeps one member of a name written twice; the writer must not write one twice,
  // so the keys of each object are watched while it is read.
  std::vector<std::vector<std::string>> open;
  std::string repeated;
  const Json::parser_callback_t watchKeys = [&](int, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start) {
      open.emplace_back();
    } else if (event == Json::parse_event_t::object_end && !open.empty()) {
      open.pop_back();
    } else if (event == Json::parse_event_t::key && !open.empty()) {
      const std::string key = parsed.get<std::string>();
      if (std::find(open.back().begin(), open.back().end(), key) != open.back().end()) {
        // Only the last repeated name is kept, and reading goes on; the error is reported after
        // parse returns.
        repeated = key;
      }
      open.back().push_back(key);
    }
    // Returning true keeps every value in the tree the library builds.
    return true;
  };
  Json json;
  try {
    // parse throws parse_error on bad syntax or on text left after the value.
    json = Json::parse(text, watchKeys);
  } catch (const Json::parse_error& e) {
    if (error != nullptr) *error = e.what();
    return false;
  }
  if (!repeated.empty()) {
    if (error != nullptr) *error = "key '" + repeated + "' written twice in one object";
    return false;
  }
  *value = Converted(json);
  return true;
}

}  // namespace cli_test
