// SPDX-License-Identifier: Apache-2.0
/// \file uri.h
///
/// A URI as the framework passes it around: built from its text, which ToString
/// gives back unchanged, and split into scheme, authority, path, query and fragment
/// on demand ("scheme:[//authority]path[?query][#fragment]").
///
///     Uri uri("dataability:///com.zelt.varnel.test.VarnelDataAbility");
///     uri.GetScheme();     // "dataability"
///     uri.GetAuthority();  // ""
///     uri.GetPath();       // "/com.zelt.varnel.test.VarnelDataAbility"
#ifndef ZELT_PLATFORM_ABILITY_URI_H
#define ZELT_PLATFORM_ABILITY_URI_H

#include <string>

#include "platform_export.h"

namespace ZELT {

/// A URI: its text, and its parts on demand.
class PLATFORM_EXPORT Uri {
 public:
  /// Keeps the text and splits it; any text is accepted (parts it lacks are empty).
  explicit Uri(const std::string& uriString);

  /// The text the URI was built from, unchanged.
  const std::string& ToString() const { return text_; }
  /// Empty when the text has no "scheme:" prefix.
  const std::string& GetScheme() const { return scheme_; }
  /// Whether the text has a "//" authority part (which may be empty).
  bool HasAuthority() const { return hasAuthority_; }
  ///@{
  /// The part of the text; empty when it has none.
  const std::string& GetAuthority() const { return authority_; }
  const std::string& GetPath() const { return path_; }
  const std::string& GetQuery() const { return query_; }
  const std::string& GetFragment() const { return fragment_; }
  ///@}

  ///@{
  /// Compare the texts.
  bool operator==(const Uri& other) const { return text_ == other.text_; }
  bool operator!=(const Uri& other) const { return text_ != other.text_; }
  ///@}

 private:
  std::string text_;
  std::string scheme_;
  bool hasAuthority_ = false;
  std::string authority_;
  std::string path_;
  std::string query_;
  std::string fragment_;
};

}  // namespace ZELT

#endif  // ZELT_PLATFORM_ABILITY_URI_H
