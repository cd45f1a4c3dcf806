// A small reader of JSON text for tests: objects keep their keys in order, numbers keep the
// text they were written in. Strings with escapes other than \" and \\ are not taken.
#ifndef PATHCLEAR_TESTS_JSON_VALUE_H_
#define PATHCLEAR_TESTS_JSON_VALUE_H_

#include <cctype>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pathclear::test {

struct JsonValue {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  std::string text;                                      // a number's digits, a string, "true"
  std::vector<JsonValue> items;                          // an array's, or an object's values
  std::vector<std::string> keys;                         // an object's, in order, one per item

  // The member `key` of an object; throws std::out_of_range when there is none.
  const JsonValue& operator[](std::string_view key) const {
    for (size_t k = 0; k < keys.size(); ++k) {
      if (keys[k] == key) return items[k];
    }
    throw std::out_of_range("no member " + std::string(key));
  }
};

// Reads one JSON value that makes up the whole of `text`, white space around it aside.
// Throws std::invalid_argument where it is not JSON.
inline JsonValue parse_json(std::string_view text) {
  size_t at = 0;
  const auto fault = [&](const char* what) {
    throw std::invalid_argument(std::string(what) + " at byte " + std::to_string(at));
  };
  const auto skip = [&] {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])) != 0) ++at;
  };
  const auto take = [&](char ch) {
    skip();
    if (at >= text.size() || text[at] != ch) fault("unexpected byte");
    ++at;
  };
  const auto string_at = [&] {
    take('"');
    std::string out;
    while (at < text.size() && text[at] != '"') {
      if (text[at] == '\\') {
        ++at;
        if (at >= text.size() || (text[at] != '"' && text[at] != '\\')) fault("escape");
      }
      out += text[at++];
    }
    take('"');
    return out;
  };
  const auto value_at = [&](const auto& self) -> JsonValue {
    skip();
    JsonValue value;
    if (at >= text.size()) fault("end of text");
    const char ch = text[at];
    if (ch == '{') {
      value.kind = JsonValue::Kind::kObject;
      take('{');
      skip();
      if (at < text.size() && text[at] == '}') return take('}'), value;
      do {
        value.keys.push_back(string_at());
        take(':');
        value.items.push_back(self(self));
        skip();
      } while (at < text.size() && text[at] == ',' && (++at, true));
      take('}');
    } else if (ch == '[') {
      value.kind = JsonValue::Kind::kArray;
      take('[');
      skip();
      if (at < text.size() && text[at] == ']') return take(']'), value;
      do {
        value.items.push_back(self(self));
        skip();
      } while (at < text.size() && text[at] == ',' && (++at, true));
      take(']');
    } else if (ch == '"') {
      value.kind = JsonValue::Kind::kString;
      value.text = string_at();
    } else if (text.substr(at, 4) == "null") {
      at += 4;
    } else if (text.substr(at, 4) == "true" || text.substr(at, 5) == "false") {
      value.kind = JsonValue::Kind::kBool;
      value.text = text[at] == 't' ? "true" : "false";
      at += value.text.size();
    } else {
      value.kind = JsonValue::Kind::kNumber;
      const size_t from = at;
      while (at < text.size() && (std::isdigit(static_cast<unsigned char>(text[at])) != 0 ||
                                  std::string_view("-+.eE").find(text[at]) != std::string_view::npos)) {
        ++at;
      }
      if (at == from) fault("no value");
      value.text = std::string(text.substr(from, at - from));
    }
    return value;
  };
  JsonValue value = value_at(value_at);
  skip();
  if (at != text.size()) fault("more after the value");
  return value;
}

}  // namespace pathclear::test

#endif  // PATHCLEAR_TESTS_JSON_VALUE_H_
