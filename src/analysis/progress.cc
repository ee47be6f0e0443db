#include "analysis/progress.h"

namespace uritally {

// The terminal display comes with its own change; until then nothing shows.
ProgressLine::ProgressLine(int fd, const std::atomic<uint64_t>*, uint64_t) : fd_(fd) {}
ProgressLine::~ProgressLine() { Stop(); }
void ProgressLine::Stop() {}

}  // namespace uritally
