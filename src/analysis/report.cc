// SPDX-License-Identifier: Apache-2.0
#include "analysis/report.h"

namespace uritally {

std::string Banner(std::string_view elapsed) {
  std::string banner = "程序作者：Tamsorel\n\n邮箱：";
  banner += kContactEmail;
  banner += "\n\n运行时间：";
  // Goes in exactly as passed, so the caller formats it first, as Finish does with FormatDuration.
  banner += elapsed;
  banner += "\n\n";
  return banner;
}

}  // namespace uritally
