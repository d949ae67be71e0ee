/*
 * Counts work and calls the sink once the unreported amount reaches the interval; finish always
 * reports, and a false answer throws kAborted.
 */
#include "kits/zip/progress.h"

#include "kits/zip/zip_error.h"

namespace vortel::zip {

void ProgressMeter::advance(uint64_t amount) {
  done_ += amount;
  if (done_ - reported_ >= interval_) report();
}

void ProgressMeter::finish() { report(); }

void ProgressMeter::report() {
  reported_ = done_;
  if (sink_ != nullptr && !sink_->on_progress(action_, done_, total_, name_)) fail(ErrorCode::kAborted);
}

}  // namespace vortel::zip
