// SPDX-License-Identifier: Apache-2.0
// What the fields of a log line look like: whether a URI field holds a URI,
// whether a field opens a timestamp, and which field of some odd lines
// holds what the settings' position missed.
#ifndef URITALLY_ANALYSIS_FIELD_SHAPES_H_
#define URITALLY_ANALYSIS_FIELD_SHAPES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace uritally {

/// Whether a URI field, as rendered, looks like the URI of a request: a
/// path ("/…"), an absolute URI ("http://…", "https://…") or "*".
bool LooksLikeUri(std::string_view uri);

/// Whether a field opens a timestamp as the log writes it:
/// "[dd/Mon/yyyy:hh:mm:ss", anything after it.
bool OpensTimestamp(std::string_view field);

/// Whether a field opens an ISO 8601 timestamp as nginx's $time_iso8601
/// writes it, within brackets or not: "[yyyy-mm-ddThh:mm:ss", anything
/// after it.
bool OpensIsoTimestamp(std::string_view field);

/// The field that `looks` like what was sought in more than half of those
/// `lines` that have such a field at all (a request logged as "-" has no
/// URI anywhere, and says nothing of where it would stand); -1 when none
/// does. Fields are numbered from 0 and split at every
/// space, as the analysis splits them. The first field, and the last
/// `after` + 1 fields of a line, are not considered: the rendering would
/// quote them, and a timestamp needs its second half after it (`after` 1).
int64_t FieldMostLike(const std::vector<std::string>& lines, bool (*looks)(std::string_view),
                      size_t after);

}  // namespace uritally

#endif  // URITALLY_ANALYSIS_FIELD_SHAPES_H_
