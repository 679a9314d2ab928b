// SPDX-License-Identifier: Apache-2.0
#include "ability/uri.h"

#include <cctype>

namespace ZELT {

Uri::Uri(const std::string& uriString) : text_(uriString) {
  std::string rest = uriString;
  size_t hash = rest.find('#');
  if (hash != std::string::npos) {
    fragment_ = rest.substr(hash + 1);
    rest.erase(hash);
  }
  size_t question = rest.find('?');
  if (question != std::string::npos) {
    query_ = rest.substr(question + 1);
    rest.erase(question);
  }
  // A scheme is letters, digits, '+', '-' and '.' before the first ':' and
  // starts with a letter; anything else is a relative reference.
  size_t colon = rest.find(':');
  if (colon != std::string::npos && colon > 0) {
    bool valid = std::isalpha(static_cast<unsigned char>(rest[0])) != 0;
    for (size_t i = 1; valid && i < colon; ++i) {
      unsigned char c = static_cast<unsigned char>(rest[i]);
      valid = std::isalnum(c) != 0 || c == '+' || c == '-' || c == '.';
    }
    if (valid) {
      scheme_ = rest.substr(0, colon);
      rest.erase(0, colon + 1);
    }
  }
  if (rest.compare(0, 2, "//") == 0) {
    hasAuthority_ = true;
    size_t slash = rest.find('/', 2);
    authority_ = rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
    rest.erase(0, slash == std::string::npos ? rest.size() : slash);
  }
  path_ = rest;
}

}  // namespace ZELT
