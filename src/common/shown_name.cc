// SPDX-License-Identifier: Apache-2.0
#include "common/shown_name.h"

#include "common/render.h"
#include "common/standard_input.h"

namespace uritally {

std::string ShownName(std::string_view named) {
  // Only the whole name "-" matches; "./-" is rendered like any other, and an empty name stays
  // empty.
  if (named == kStandardInput) return "标准输入";
  std::string shown;
  AppendEscaped(named, &shown);
  return shown;
}

}  // namespace uritally
